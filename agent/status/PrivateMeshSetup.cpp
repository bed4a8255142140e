#include "agent/status/PrivateMeshSetup.h"

#include <algorithm>
#include <regex>

#include "agent/tailscale/TailscaleCLI.h"
#include "agent/tailscale/TailscaleCommand.h"
#include "core/json/Json.h"
#include "core/util/PrivateFile.h"
#include "core/util/Text.h"
#include "core/util/URL.h"
#include "core/util/URLEncoding.h"

namespace vantrel {
namespace {

bool containsIgnoringCase(std::string_view text, std::string_view needle) {
  return asciiLowercased(text).find(asciiLowercased(needle)) != std::string::npos;
}

std::string trimmedDots(std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return std::string(text);
}

bool isRouteCodeLiteral(unsigned char c) {
  if (isURLUnreserved(c)) return true;
  switch (c) {
    case '!':
    case '$':
    case '\'':
    case '(':
    case ')':
    case '*':
    case ',':
    case ';':
    case ':':
    case '@':
    case '/':
    case '?': return true;
    default: return false;
  }
}

}  // namespace

std::optional<std::string> normalizedPrivateMeshURL(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string candidate(trimmedWhitespaceAndNewlines(*text));
  if (candidate.empty()) return std::nullopt;
  if (!containsIgnoringCase(candidate, "://")) candidate = "https://" + candidate;
  auto parts = splitURL(candidate);
  if (!parts || asciiLowercased(parts->scheme) != "https" || !parts->host) return std::nullopt;
  if (!containsIgnoringCase(*parts->host, "." + std::string(kMagicDNSSuffix))) return std::nullopt;
  return "https://" + *parts->host;
}

std::optional<std::string> jsonObjectText(std::string_view text) {
  const auto first = text.find('{');
  const auto last = text.rfind('}');
  if (first == std::string_view::npos || last == std::string_view::npos || last < first) return std::nullopt;
  return std::string(text.substr(first, last - first + 1));
}

PrivateMeshServeStatusLine privateMeshServeStatusLine(PrivateMeshSetupPresentation::ServeStatus status) {
  using S = PrivateMeshSetupPresentation::ServeStatus;
  switch (status) {
    case S::running: return {"Tailscale Serve is running for this Mac.", StatusColor::magenta};
    case S::notRunning: return {"Run the serve command before testing this route.", StatusColor::orange};
    case S::unknown: break;
  }
  return {"Tailscale Serve status could not be checked.", StatusColor::secondary};
}

std::string privateMeshRouteCode(std::string_view url) {
  std::string code(kRouteCodePrefix);
  for (unsigned char c : url) {
    if (isRouteCodeLiteral(c)) {
      code.push_back(static_cast<char>(c));
    } else {
      appendPercentEscape(code, c);
    }
  }
  return code;
}

PrivateMeshSetup::PrivateMeshSetup(Options options) : options_(std::move(options)) {
  if (!options_.isExecutable) options_.isExecutable = [](const std::string& path) { return isExecutableFile(path); };
}

std::optional<std::string> PrivateMeshSetup::privateMeshURL() const {
  if (auto url = normalizedPrivateMeshURL(options_.environment("VANTREL_PRIVATE_MESH_URL"))) return url;
  std::vector<std::filesystem::path> candidates;
  if (auto file = options_.environment("VANTREL_PRIVATE_MESH_URL_FILE")) candidates.emplace_back(*file);
  if (!options_.dataDirectory.empty()) candidates.push_back(options_.dataDirectory / "private-mesh-url.txt");
  for (const auto& candidate : candidates) {
    FileRead read = readWholeFile(candidate);
    if (read.outcome != FileRead::Outcome::read || !isValidUTF8(read.bytes)) continue;
    if (auto url = normalizedPrivateMeshURL(read.bytes)) return url;
  }
  return std::nullopt;
}

std::optional<std::string> PrivateMeshSetup::privateMeshURLFromServeStatus() const {
  auto output = runTool({"serve", "status"});
  if (!output) return std::nullopt;
  std::string suffix;
  for (char c : kMagicDNSSuffix) {
    if (c == '.') suffix += "\\";
    suffix += c;
  }
  try {
    const std::regex pattern("https://[A-Za-z0-9.-]+\\." + suffix);
    std::smatch match;
    if (std::regex_search(*output, match, pattern)) return match.str();
  } catch (const std::regex_error&) {
  }
  return std::nullopt;
}

std::optional<std::string> PrivateMeshSetup::resolvePrivateMeshURL() const {
  if (auto configured = privateMeshURL()) return configured;
  if (auto served = privateMeshURLFromServeStatus()) return served;
  auto output = runTool({"status", "--json"});
  if (!output) return std::nullopt;
  auto cut = jsonObjectText(*output);
  if (!cut) return std::nullopt;
  try {
    json::Document document = json::Document::parse(*cut);
    if (!document.root().isObject()) return std::nullopt;
    json::ObjectReader top = document.root().object();
    if (auto domains = top.find("CertDomains"); domains && domains->isArray()) {
      auto elements = domains->array();
      const bool allTexts = std::all_of(elements.begin(), elements.end(), [](const auto& e) { return e.isString(); });
      if (allTexts && !elements.empty()) {
        const std::string first(trimmedWhitespaceAndNewlines(elements.front().string()));
        if (!first.empty()) return "https://" + trimmedDots(first);
      }
    }
    if (auto self = top.find("Self"); self && self->isObject()) {
      if (auto name = self->object().find("DNSName"); name && name->isString()) {
        std::string host = trimmedDots(name->string());
        if (!host.empty()) return "https://" + host;
      }
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

PrivateMeshSetupPresentation::ServeStatus PrivateMeshSetup::privateMeshServeStatus(std::string_view url) const {
  using S = PrivateMeshSetupPresentation::ServeStatus;
  auto parts = splitURL(url);
  if (!parts || !parts->host || parts->host->empty()) return S::unknown;
  auto output = runTool({"serve", "status"});
  if (!output) return S::unknown;
  return containsIgnoringCase(*output, *parts->host) ? S::running : S::notRunning;
}

std::string PrivateMeshSetup::tailscaleCommandPath() const {
  const std::string app(kTailscaleAppExecutable);
  return options_.isExecutable(app) ? "'" + app + "'" : std::string("tailscale");
}

bool PrivateMeshSetup::toolInstalled() const { return findTailscaleCommand(options_.isExecutable).has_value(); }

std::string PrivateMeshSetup::privateMeshServeCommand(std::uint16_t port) const {
  return tailscaleCommandPath() + " serve --bg http://127.0.0.1:" + std::to_string(port);
}

std::vector<std::string> PrivateMeshSetup::toolCommandLine(const std::vector<std::string>& arguments) const {
  const std::string app(kTailscaleAppExecutable);
  std::vector<std::string> commandLine;
  if (options_.isExecutable(app)) {
    commandLine.push_back(app);
  } else {
    commandLine = {"/usr/bin/env", "tailscale"};
  }
  commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
  return commandLine;
}

std::optional<std::string> PrivateMeshSetup::runTool(const std::vector<std::string>& arguments) const {
  if (options_.runTool) return options_.runTool(arguments);
  std::vector<std::string> commandLine = toolCommandLine(arguments);
  const std::string executable = commandLine.front();
  commandLine.erase(commandLine.begin());
  TailscaleCLI::RunOptions run;
  run.mergeStandardError = true;
  run.keepEmptyOutput = true;
  auto output =
      TailscaleCLI::run(executable, commandLine, SystemClock::shared().wallNow() + kPrivateMeshToolDeadline, run);
  if (output && !isValidUTF8(*output)) return std::nullopt;
  return output;
}

}  // namespace vantrel
