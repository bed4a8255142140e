#include "core/util/URL.h"

#include <algorithm>
#include <charconv>

#include "core/util/URLEncoding.h"

namespace vantrel {
namespace {

bool isSchemeCharacter(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool hasControlOrSpace(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
}

}  // namespace

std::optional<URLParts> splitURL(std::string_view text) {
  if (text.empty() || hasControlOrSpace(text)) return std::nullopt;
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!isSchemeCharacter(text[i], i == 0)) return std::nullopt;
  }
  URLParts parts;
  parts.scheme = std::string(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);

  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
    parts.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      parts.userInfo = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with("[")) {
      std::size_t close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      host = authority.substr(1, close - 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return std::nullopt;
        port = after.substr(1);
      }
    } else if (std::size_t portColon = authority.rfind(':'); portColon != std::string_view::npos) {
      host = authority.substr(0, portColon);
      port = authority.substr(portColon + 1);
    }
    if (!port.empty()) {
      int value = 0;
      auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
      if (error != std::errc() || end != port.data() + port.size() || value < 0 || value > 65535) return std::nullopt;
      parts.port = value;
    }
    parts.host = std::string(host);
  }
  parts.path = std::string(rest);
  return parts;
}

std::vector<URLQueryPair> queryPairs(std::string_view query) {
  std::vector<URLQueryPair> pairs;
  if (query.empty()) return pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    std::string_view item = query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!item.empty()) {
      std::size_t equals = item.find('=');
      std::string_view rawName = item.substr(0, equals);
      URLQueryPair pair;
      pair.name = percentDecoded(rawName).value_or(std::string(rawName));
      if (equals != std::string_view::npos) {
        std::string_view rawValue = item.substr(equals + 1);
        pair.value = percentDecoded(rawValue).value_or(std::string(rawValue));
      }
      pairs.push_back(std::move(pair));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pairs;
}

}  // namespace vantrel
