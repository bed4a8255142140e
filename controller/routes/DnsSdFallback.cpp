#include "controller/routes/DnsSdFallback.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "controller/routes/LocalNetworkDeviceBrowser.h"
#include "core/util/DecimalInteger.h"
#include "core/util/Text.h"
#include "platform/process/ChildProcessAwait.h"

namespace vantrel {
namespace {

constexpr std::string_view kServiceType = "_vantrel._tcp";
constexpr std::string_view kServiceSuffix = "._vantrel._tcp";

std::string trimmedDotsAndSemicolons(std::string_view text) {
  while (!text.empty() && (text.front() == '.' || text.front() == ';')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '.' || text.back() == ';')) text.remove_suffix(1);
  return std::string(text);
}

std::optional<int> decimalPort(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    if (value > 1'000'000'000) return std::nullopt;
  }
  return static_cast<int>(text[0] == '-' ? -value : value);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// At most `count` fields split at `separator`; the last holds the rest.
std::vector<std::string_view> splitFields(std::string_view line, char separator, std::size_t count) {
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < count) {
    const std::size_t end = line.find(separator);
    if (end == std::string_view::npos) break;
    fields.push_back(line.substr(0, end));
    line.remove_prefix(end + 1);
  }
  fields.push_back(line);
  return fields;
}

bool runsAvahiBrowse(const std::string& program) { return std::filesystem::path(program).filename() == "avahi-browse"; }

}  // namespace

std::string decodeDnsSdEscapes(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    if (name[i] == '\\' && i + 3 < name.size()) {
      std::string_view digits = name.substr(i + 1, 3);
      if (digits.size() == 3 &&
          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const int code = (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
        // The code point as UTF-8.
        if (code < 0x80) {
          out += static_cast<char>(code);
        } else {
          out += static_cast<char>(0xC0 | (code >> 6));
          out += static_cast<char>(0x80 | (code & 0x3F));
        }
        i += 4;
        continue;
      }
    }
    out += name[i++];
  }
  return out;
}

std::vector<VantrelBonjourEndpoint> parseDnsSdZoneOutput(std::string_view output) {
  std::vector<VantrelBonjourEndpoint> endpoints;
  std::set<std::string> seen;
  for (std::string_view rawLine : splitKeepingEmpty(output, '\n')) {
    if (rawLine.empty()) continue;
    std::string_view line = trimmedWhitespaceAndNewlines(rawLine);
    if (line.find(kServiceSuffix) == std::string_view::npos || line.find(" SRV ") == std::string_view::npos) continue;
    // Up to six splits at spaces and tabs; the rest is one last field.
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    while (pos < line.size() && fields.size() < 6) {
      while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
      if (pos >= line.size()) break;
      std::size_t end = line.find_first_of(" \t", pos);
      if (end == std::string_view::npos) end = line.size();
      fields.push_back(line.substr(pos, end - pos));
      pos = end;
    }
    if (fields.size() < 6) continue;
    if (fields[1] != "SRV") continue;
    auto port = decimalPort(fields[4]);
    if (!port) continue;
    if (!fields[0].ends_with(kServiceSuffix)) continue;
    std::string_view instance = fields[0].substr(0, fields[0].size() - kServiceSuffix.size());
    std::string host = trimmedDotsAndSemicolons(fields[5]);
    if (host.empty()) continue;
    std::string key = asciiLowercased(host) + ":" + std::to_string(*port);
    if (!seen.insert(key).second) continue;
    endpoints.push_back({decodeDnsSdEscapes(instance), host, *port});
  }
  return endpoints;
}

std::string decodeAvahiEscapes(std::string_view label) {
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != '\\' || i + 1 == label.size()) {
      out += label[i];
    } else if (i + 3 < label.size() && isDigit(label[i + 1]) && isDigit(label[i + 2]) && isDigit(label[i + 3])) {
      const int byte = (label[i + 1] - '0') * 100 + (label[i + 2] - '0') * 10 + (label[i + 3] - '0');
      if (byte > 255) return std::string(label);
      out += static_cast<char>(byte);
      i += 3;
    } else {
      out += label[++i];
    }
  }
  // Escaped bytes that make no UTF-8 text: the name as printed.
  return isValidUTF8(out) ? out : std::string(label);
}

std::vector<VantrelBonjourEndpoint> parseAvahiBrowseOutput(std::string_view output) {
  std::vector<VantrelBonjourEndpoint> endpoints;
  std::vector<std::vector<std::string>> addresses;
  std::map<std::string, std::size_t> indexByKey;
  for (std::string_view rawLine : splitKeepingEmpty(output, '\n')) {
    const std::string_view line = trimmedWhitespaceAndNewlines(rawLine);
    // "=;" interface ";" protocol ";" name ";" type ";" domain ";" host ";"
    // address ";" port ";" TXT (which may hold ";" itself).
    if (!line.starts_with("=;")) continue;
    const auto fields = splitFields(line, ';', 10);
    if (fields.size() < 9 || fields[4] != kServiceType) continue;
    auto port = decimalPort(fields[8]);
    if (!port) continue;
    std::string host = trimmedDotsAndSemicolons(fields[6]);
    if (host.empty()) continue;
    auto [at, added] = indexByKey.emplace(asciiLowercased(host) + ":" + std::to_string(*port), endpoints.size());
    if (added) {
      endpoints.push_back({decodeAvahiEscapes(fields[3]), std::move(host), *port, std::nullopt});
      addresses.emplace_back();
    }
    if (!fields[7].empty()) addresses[at->second].emplace_back(fields[7]);
  }
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    endpoints[i].address = LocalNetworkDeviceBrowser::preferredAddressString(addresses[i]);
  }
  return endpoints;
}

double clampedDnsSdRunSeconds(double runSeconds) { return std::max(0.5, std::min(4.0, runSeconds)); }

asio::awaitable<std::vector<VantrelBonjourEndpoint>> dnsSdBonjourEndpoints(asio::io_context& childExits,
                                                                           std::string program, double runSeconds) {
  const bool avahi = runsAvahiBrowse(program);
  ChildProcessOptions options;
  // avahi-browse: parsable, resolved, ending once the list is complete.
  options.arguments = avahi ? std::vector<std::string>{program, "-p", "-r", "-t", std::string(kServiceType)}
                            : std::vector<std::string>{program, "-Z", std::string(kServiceType), "local."};
  options.standardOutput = ChildOutput::capture;
  options.standardError = ChildOutput::intoStandardOutput;
  // Bounded: a tool that prints without end is cut at 1 MiB.
  options.outputCap = 1u << 20;
  // dns-sd browses until stopped (avahi-browse when the daemon is slow):
  // its group is stopped after the run, so whatever it started ends with it.
  options.deadline = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(clampedDnsSdRunSeconds(runSeconds)));
  options.terminationGrace = std::chrono::seconds(1);
  auto exit = co_await awaitChild(childExits, std::move(options));
  if (!exit || !isValidUTF8(exit->standardOutput)) co_return std::vector<VantrelBonjourEndpoint>{};
  co_return avahi ? parseAvahiBrowseOutput(exit->standardOutput) : parseDnsSdZoneOutput(exit->standardOutput);
}

}  // namespace vantrel
