#include "agent/localauth/LocalAuthorizationV2HTTPParser.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/localauth/DiscoveredHost.h"
#include "core/util/DecimalInteger.h"
#include "core/util/HTTPToken.h"
#include "core/util/IPAddressText.h"
#include "core/util/Text.h"

namespace vantrel {

namespace {

using Parser = LocalAuthorizationV2HTTPRequestParser;

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + separator.size());
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isASCIILetterOrDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Characters a path may carry unescaped: unreserved, sub-delimiters, ":", "@"
// and "/". ("%" never reaches here.)
bool isPathCharacter(char c) {
  return isASCIILetterOrDigit(c) || std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos;
}

bool isValidPort(std::string_view text) {
  auto port = Parser::parseDecimalDigits(text);
  return port && *port >= 1 && *port <= 65'535;
}

}  // namespace

const std::string* LocalAuthorizationV2HTTPRequest::header(std::string_view lowerCaseName) const {
  auto found = headers.find(lowerCaseName);
  return found == headers.end() ? nullptr : &found->second;
}

Parser::LocalAuthorizationV2HTTPRequestParser() : reader_(readerRules()) {}

HttpRequestReaderRules Parser::readerRules() {
  return {readHead, kMaximumHeadBytes, kMaximumAttemptBodyBytes, HttpTrailingBytes::refuse};
}

LocalAuthorizationV2HTTPRequest Parser::request(HttpReadRequest read) {
  LocalAuthorizationV2HTTPRequest request;
  request.method = std::move(read.head.method);
  request.path = std::move(read.head.path);
  for (auto& header : read.head.headers) request.headers.emplace(std::move(header.name), std::move(header.value));
  request.body.assign(read.body.begin(), read.body.end());
  return request;
}

Parser::Result Parser::append(std::span<const std::uint8_t> data, bool peerFinished) {
  auto read = reader_.append(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), peerFinished);
  switch (read.kind) {
    case HttpRequestReader::Result::Kind::needsMore:
      return Result::needsMore(read.phase == HttpRequestReader::Phase::body ? Phase::body : Phase::headers);
    case HttpRequestReader::Result::Kind::complete:
      return Result{Result::Kind::complete, Phase::body, request(std::move(*read.request))};
    case HttpRequestReader::Result::Kind::refused: break;
  }
  return Result::rejected();
}

HttpHeadVerdict Parser::readHead(std::string_view head) {
  const auto refused = HttpHeadVerdict::refuse(400);
  if (!std::all_of(head.begin(), head.end(), [](char c) { return static_cast<unsigned char>(c) < 128; })) {
    return refused;
  }
  const auto lines = split(head, "\r\n");
  const std::string_view requestLine = lines.front();
  if (requestLine.empty() || requestLine.size() > kMaximumLineBytes) return refused;
  if (requestLine.find('\t') != std::string_view::npos) return refused;
  const auto pieces = split(requestLine, " ");
  if (pieces.size() != 3) return refused;
  const std::string_view method = pieces[0];
  if (!isHTTPToken(method)) return refused;
  if (pieces[2] != "HTTP/1.1") return refused;
  auto path = normalizedRequestPath(pieces[1]);
  if (!path) return refused;
  if (lines.size() > kMaximumHeadLines) return refused;

  HttpRequestHead parsed;
  std::map<std::string, std::string, std::less<>> headers;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.empty() || line.size() > kMaximumLineBytes) return refused;
    if (line.front() == ' ' || line.front() == '\t') return refused;  // folded
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return refused;
    const std::string_view name = line.substr(0, colon);
    if (!isHTTPToken(name)) return refused;
    std::string lowerName = asciiLowercased(name);
    if (headers.contains(lowerName) || isForbiddenRequestHeader(lowerName)) return refused;
    const std::string_view value = trimmedSpacesAndTabs(line.substr(colon + 1));
    for (char c : value) {
      const auto byte = static_cast<unsigned char>(c);
      if ((byte < 32 && c != '\t') || byte >= 127) return refused;
    }
    headers.emplace(lowerName, std::string(value));
    parsed.headers.push_back({std::move(lowerName), std::string(value)});
  }

  auto host = headers.find("host");
  if (host == headers.end() || !validatedHostHeader(host->second)) return refused;

  std::int64_t contentLength = 0;
  if (auto declared = headers.find("content-length"); declared != headers.end()) {
    auto value = parseDecimalDigits(declared->second);
    if (!value) return refused;
    contentLength = *value;
  }
  if (contentLength > maximumBodyBytes(method, *path)) return refused;

  parsed.method = asciiUppercased(method);
  parsed.target = std::string(pieces[1]);
  parsed.path = std::move(*path);
  parsed.contentLength = static_cast<std::size_t>(contentLength);
  return HttpHeadVerdict::accept(std::move(parsed));
}

std::optional<std::string> Parser::normalizedRequestPath(std::string_view target) {
  if (target.empty() || target.size() > kMaximumTargetBytes) return std::nullopt;
  if (target.front() != '/' || target.starts_with("//")) return std::nullopt;
  if (target.find_first_of("%?#") != std::string_view::npos) return std::nullopt;
  // An origin-form reference: with the checks above it has no scheme,
  // authority or query, so it is a path when every character may stand in one.
  if (!std::all_of(target.begin(), target.end(), isPathCharacter)) return std::nullopt;
  return std::string(target);
}

std::optional<std::string> Parser::validatedHostHeader(std::string_view value) {
  if (value.empty() || value.size() > kMaximumHostValueBytes) return std::nullopt;
  if (trimmedWhitespaceAndNewlines(value).size() != value.size()) return std::nullopt;
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 33 || byte > 126) return std::nullopt;
  }

  if (value.front() == '[') {
    const auto close = value.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view address = value.substr(1, close - 1);
    if (!isAllowedIPv6Host(address)) return std::nullopt;
    const std::string_view rest = value.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && isValidPort(rest.substr(1)))) return std::nullopt;
    return std::string(address);
  }

  if (value.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  const auto pieces = split(value, ":");
  if (pieces.size() > 2) return std::nullopt;
  if (!isAllowedIPv4Host(pieces[0]) && !isAllowedHostName(pieces[0])) return std::nullopt;
  if (pieces.size() == 2 && !isValidPort(pieces[1])) return std::nullopt;
  return std::string(pieces[0]);
}

bool Parser::isAllowedIPv4Host(std::string_view text) {
  const auto pieces = split(text, ".");
  if (pieces.size() != 4) return false;
  std::array<std::uint32_t, 4> octets{};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string_view piece = pieces[i];
    if (piece.empty() || piece.size() > 3 || !std::all_of(piece.begin(), piece.end(), isDigit)) return false;
    if (piece.size() > 1 && piece.front() == '0') return false;
    std::uint32_t value = 0;
    for (char c : piece) value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 255) return false;
    octets[i] = value;
  }
  const std::uint32_t a = octets[0];
  const std::uint32_t b = octets[1];
  return a == 10 ||                         // 10.0.0.0/8
         (a == 100 && (b & 0xC0) == 64) ||  // 100.64.0.0/10
         a == 127 ||                        // 127.0.0.0/8
         (a == 169 && b == 254) ||          // 169.254.0.0/16
         (a == 172 && (b & 0xF0) == 16) ||  // 172.16.0.0/12
         (a == 192 && b == 168);            // 192.168.0.0/16
}

bool Parser::isAllowedIPv6Host(std::string_view text) {
  // The reader takes no zone, so "%" (a zone or an escape) is refused with it.
  auto address = parseIPv6Address(text);
  if (!address) return false;
  const auto& bytes = *address;
  static constexpr std::array<std::uint8_t, 16> kLoopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (bytes == kLoopback) return true;
  if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) return true;  // fe80::/10
  return (bytes[0] & 0xFE) == 0xFC;                                // fc00::/7
}

bool Parser::isAllowedHostName(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  for (std::string_view label : split(text, ".")) {
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(), [](char c) { return isASCIILetterOrDigit(c) || c == '-'; })) {
      return false;
    }
  }
  const std::string lower = asciiLowercased(text);
  return lower == "localhost" || lower.ends_with(".local");
}

std::optional<std::int64_t> Parser::parseDecimalDigits(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), isDigit)) return std::nullopt;  // no sign
  return signedDecimalInteger(text);
}

std::int64_t Parser::maximumBodyBytes(std::string_view method, std::string_view path) {
  if (method == "GET" && path == LocalAuthorizationV2Routes::discovery) return 0;
  if (method == "POST" && path == LocalAuthorizationV2Routes::exchange) return kMaximumExchangeBodyBytes;
  if (method == "POST" && path == LocalAuthorizationV2Routes::attempt) return kMaximumAttemptBodyBytes;
  return 0;
}

bool Parser::isForbiddenRequestHeader(std::string_view lowerCaseName) {
  static constexpr std::array<std::string_view, 9> kForbidden = {
      "authorization",     "cookie", "forwarded", "proxy-authorization", "proxy-connection", "te",
      "transfer-encoding", "via",    "x-real-ip"};
  if (std::find(kForbidden.begin(), kForbidden.end(), lowerCaseName) != kForbidden.end()) return true;
  return lowerCaseName.starts_with("proxy-") || lowerCaseName.starts_with("x-forwarded-");
}

}  // namespace vantrel
