#include "agent/update/UpdateManifest.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/json/Json.h"
#include "core/util/ISO8601.h"
#include "core/util/Text.h"
#include "core/util/URL.h"

namespace vantrel {
namespace {

constexpr std::array<std::string_view, 9> kManifestKeys{"version",     "build", "releaseDate",          "downloadURL",
                                                        "sha256",      "size",  "minimumSystemVersion", "notarized",
                                                        "releaseNotes"};
constexpr std::array<std::string_view, 4> kRequiredKeys{"version", "build", "downloadURL", "size"};

bool isManifestKey(std::string_view key) {
  return std::find(kManifestKeys.begin(), kManifestKeys.end(), key) != kManifestKeys.end();
}

std::optional<std::string> optionalString(const json::ObjectReader& object, std::string_view key) {
  auto value = object.find(key);
  if (!value) return std::nullopt;
  return value->string();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number without leading zeros ("0" itself allowed) that fits.
std::optional<std::uint64_t> releaseNumber(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), isDigit)) return std::nullopt;
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d{3})?Z$", one character at a time.
bool matchesReleaseDatePattern(std::string_view text) {
  constexpr std::string_view plain = "dddd-dd-ddTdd:dd:ddZ";
  constexpr std::string_view fractional = "dddd-dd-ddTdd:dd:dd.dddZ";
  const std::string_view pattern = text.size() == plain.size() ? plain : fractional;
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] == 'd' ? !isDigit(text[i]) : text[i] != pattern[i]) return false;
  }
  return true;
}

struct Origin {
  std::string scheme;
  std::optional<std::string> host;
  std::optional<int> port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> originOf(std::string_view url) {
  auto parts = splitURL(url);
  if (!parts) return std::nullopt;
  Origin origin{asciiLowercased(parts->scheme), std::nullopt, parts->port};
  if (parts->host) origin.host = asciiLowercased(*parts->host);
  if (!origin.port && origin.scheme == "https") origin.port = 443;
  return origin;
}

std::optional<std::string> lowercasedHost(std::string_view url) {
  auto parts = splitURL(url);
  if (!parts || !parts->host || parts->host->empty()) return std::nullopt;
  return asciiLowercased(*parts->host);
}

}  // namespace

std::string MacAgentUpdateManifestDecodingError::description() const {
  switch (kind_) {
    case Kind::duplicateField: return "The update manifest contains a duplicate field: " + key_ + ".";
    case Kind::unknownField: return "The update manifest contains an unknown field: " + key_ + ".";
    case Kind::missingField: return "The update manifest is missing a required field: " + key_ + ".";
    case Kind::tooLarge: return "The update manifest exceeds the 64 KiB limit.";
    case Kind::malformed: return "The update manifest is malformed.";
  }
  return "The update manifest is malformed.";
}

void MacAgentUpdateManifest::toJSON(const json::ObjectWriter& w) const {
  w.put("version", version);
  w.put("build", build);
  w.put("releaseDate", releaseDate);
  w.put("downloadURL", downloadURL);
  w.put("sha256", sha256);
  w.put("size", size);
  w.put("minimumSystemVersion", minimumSystemVersion);
  w.put("notarized", notarized);
  w.put("releaseNotes", releaseNotes);
}

MacAgentUpdateManifest MacAgentUpdateManifest::decodeStrictly(std::string_view body) {
  using Error = MacAgentUpdateManifestDecodingError;
  if (body.size() > kMaxBytes) throw Error::tooLarge();

  const std::optional<std::vector<std::string>> keys = json::topLevelKeys(body);
  if (!keys) throw Error::malformed();
  for (std::size_t i = 0; i < keys->size(); ++i) {
    const std::string& key = (*keys)[i];
    if (std::find(keys->begin(), keys->begin() + static_cast<std::ptrdiff_t>(i), key) !=
        keys->begin() + static_cast<std::ptrdiff_t>(i)) {
      throw Error::duplicateField(key);
    }
    if (!isManifestKey(key)) throw Error::unknownField(key);
  }
  for (std::string_view key : kRequiredKeys) {
    if (std::find(keys->begin(), keys->end(), key) == keys->end()) throw Error::missingField(std::string(key));
  }

  try {
    const json::Document document = json::Document::parse(body);
    const json::ObjectReader object = document.root().object();
    MacAgentUpdateManifest manifest;
    manifest.version = object.at("version").string();
    manifest.build = object.at("build").string();
    manifest.releaseDate = optionalString(object, "releaseDate");
    manifest.downloadURL = object.at("downloadURL").string();
    manifest.sha256 = optionalString(object, "sha256");
    manifest.size = object.at("size").int64();
    manifest.minimumSystemVersion = optionalString(object, "minimumSystemVersion");
    if (auto notarized = object.find("notarized")) manifest.notarized = notarized->boolean();
    if (auto notes = object.find("releaseNotes")) {
      std::vector<std::string> lines;
      for (const json::ValueReader& note : notes->array()) lines.push_back(note.string());
      manifest.releaseNotes = std::move(lines);
    }
    return manifest;
  } catch (const json::DecodingError&) {
    throw Error::malformed();
  }
}

const std::string& MacAgentUpdateURLPolicy::defaultManifestURL() {
  static const std::string url = "https://vantrel.app/downloads/mac-agent/latest.json";
  return url;
}

void MacAgentUpdateURLPolicy::requireSecureURL(std::string_view url) {
  auto parts = splitURL(url);
  const bool secure = parts && asciiLowercased(parts->scheme) == "https" && !parts->userInfo && !parts->fragment &&
                      parts->host && !parts->host->empty() && (!parts->port || *parts->port == 443);
  if (!secure) throw MacAgentUpdateInstallError::insecureDownloadURL(std::string(url));
}

bool MacAgentUpdateURLPolicy::isSameOrigin(std::string_view a, std::string_view b) {
  auto first = originOf(a);
  auto second = originOf(b);
  return first && second && *first == *second;
}

void MacAgentUpdateURLPolicy::validateRedirect(std::string_view from, std::string_view to) const {
  for (std::string_view end : {from, to}) {
    requireSecureURL(end);
    if (!isSameOrigin(end, manifestURL)) {
      throw MacAgentUpdateInstallError::unsafeURLChange(manifestURL, std::string(end));
    }
  }
}

void MacAgentUpdateURLPolicy::validateTrustedURL(std::string_view url) const {
  requireSecureURL(url);
  auto host = lowercasedHost(url);
  if (!host || host != lowercasedHost(manifestURL)) {
    auto parts = splitURL(url);
    throw MacAgentUpdateInstallError::untrustedDownloadHost(parts && parts->host ? *parts->host : "missing");
  }
}

std::string MacAgentUpdateURLPolicy::manualDownloadURL(const MacAgentUpdateManifest& manifest) const {
  requireSecureURL(manifest.downloadURL);
  if (!isSameOrigin(manifest.downloadURL, manifestURL)) {
    auto parts = splitURL(manifest.downloadURL);
    throw MacAgentUpdateInstallError::untrustedDownloadHost(parts && parts->host ? *parts->host : "missing");
  }
  return manifest.downloadURL;
}

ReleaseIdentity parseReleaseIdentity(std::string_view version, std::string_view build) {
  auto invalid = [&] { return MacAgentUpdateInstallError::invalidRelease(std::string(version), std::string(build)); };
  ReleaseIdentity identity;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = version.find('.', start);
    auto component = releaseNumber(version.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (!component || identity.components.size() == 4) throw invalid();
    identity.components.push_back(*component);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  auto number = releaseNumber(build);
  if (identity.components.size() < 2 || !number) throw invalid();
  identity.build = *number;
  return identity;
}

bool isLowerVersion(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  const std::size_t count = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t left = i < a.size() ? a[i] : 0;
    const std::uint64_t right = i < b.size() ? b[i] : 0;
    if (left != right) return left < right;
  }
  return false;
}

bool isValidManifestReleaseDate(std::string_view text) {
  if (!matchesReleaseDatePattern(text)) return false;
  auto time = VantrelISO8601::parse(text);
  if (!time) return false;
  // Written back, a date the reader moved (the 30th of February) differs.
  const bool fractional = text.find('.') != std::string_view::npos;
  return (fractional ? VantrelISO8601::format(*time) : VantrelISO8601::formatWholeSeconds(*time)) == text;
}

namespace VantrelMacAgentManualRecoveryContract {

const std::string& updateLogPath() {
  static const std::string path = "~/.local/state/Vantrel/mac-agent-update.log";
  return path;
}

const std::string& installedAppPath() {
  static const std::string path = "/Applications/VantrelMacAgent.app";
  return path;
}

const std::string& manualInstallInstructions() {
  static const std::string text =
      "After the download finishes: Open the downloaded DMG, drag VantrelMacAgent.app to Applications, and reopen "
      "it. The installed app path is " +
      installedAppPath() + ".";
  return text;
}

std::string recoveryLogHintFor(std::string_view logPath) {
  return "If update recovery blocks the download or another retry, inspect " + std::string(logPath) +
         " before retrying.";
}

const std::string& recoveryLogHint() {
  static const std::string text = recoveryLogHintFor(updateLogPath());
  return text;
}

const std::string& manualUpdateGuidance() {
  static const std::string text = manualInstallInstructions() + " " + recoveryLogHint();
  return text;
}

}  // namespace VantrelMacAgentManualRecoveryContract

}  // namespace vantrel
