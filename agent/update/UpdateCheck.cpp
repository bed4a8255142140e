#include "agent/update/UpdateCheck.h"

#include <sys/utsname.h>

#include <algorithm>
#include <charconv>

#include "core/concurrency/Clock.h"
#include "core/services/HttpTransport.h"
#include "core/util/Text.h"
#include "core/util/URL.h"
#include "core/util/UnicodeText.h"

namespace vantrel {
namespace {

constexpr std::int64_t kMaxArtifactSize = 536'870'912;
constexpr std::size_t kMaxReleaseNotes = 20;
constexpr std::size_t kMaxReleaseNoteCharacters = 2'000;

std::string releaseText(std::string_view version, std::string_view build) {
  return "Version " + std::string(version) + " (" + std::string(build) + ")";
}

std::string bundleString(const JSONObject& info, const char* key, const char* fallback) {
  auto it = info.find(key);
  if (it == info.end() || !it->second.asString()) return fallback;
  return *it->second.asString();
}

// The URL is secure and of the policy's origin; else why not.
void requireSecureSameOrigin(const MacAgentUpdateURLPolicy& policy, const std::string& url) {
  MacAgentUpdateURLPolicy::requireSecureURL(url);
  if (!MacAgentUpdateURLPolicy::isSameOrigin(url, policy.manifestURL)) {
    throw MacAgentUpdateInstallError::unsafeURLChange(policy.manifestURL, url);
  }
}

// Our own sentence for each way a fetch fails; the library's wording stays out.
[[noreturn]] void throwTransferFailure(const TransferError& error) {
  using Kind = TransferError::Kind;
  switch (error.kind) {
    case Kind::tooLarge: throw MacAgentUpdateManifestDecodingError::tooLarge();
    case Kind::timedOut: throw MacAgentUpdateRefusal("The update server did not answer in time.");
    case Kind::cannotConnect: throw MacAgentUpdateRefusal("The update server could not be reached.");
    case Kind::secureConnection:
      throw MacAgentUpdateRefusal("A secure connection to the update server could not be made.");
    case Kind::connectionLost: throw MacAgentUpdateRefusal("The connection to the update server was lost.");
    case Kind::cancelled: throw MacAgentUpdateRefusal("The update check was cancelled.");
    case Kind::unsupportedURL:
    case Kind::other: break;
  }
  throw MacAgentUpdateRefusal("The update request failed.");
}

bool isFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "scheme://authority" of an absolute URL, and what follows it up to the query.
std::optional<std::pair<std::string_view, std::string_view>> originAndPath(std::string_view url) {
  const std::size_t separator = url.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const std::size_t pathStart = url.find_first_of("/?#", separator + 3);
  if (pathStart == std::string_view::npos) return std::pair{url, std::string_view("/")};
  std::string_view rest = url.substr(pathStart);
  rest = rest.substr(0, rest.find_first_of("?#"));
  return std::pair{url.substr(0, pathStart), rest.empty() ? std::string_view("/") : rest};
}

}  // namespace

SystemVersion systemVersionOf(std::string_view kernelRelease) {
  int numbers[3] = {0, 0, 0};
  std::string_view rest = kernelRelease;
  for (int& number : numbers) {
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    if (error != std::errc()) {
      number = 0;
      break;
    }
    rest = rest.substr(static_cast<std::size_t>(end - rest.data()));
    if (!rest.starts_with('.')) break;
    rest.remove_prefix(1);
  }
  return {numbers[0], numbers[1], numbers[2]};
}

SystemVersion currentSystemVersion() {
  struct utsname name {};
  if (::uname(&name) != 0) return {};
  return systemVersionOf(name.release);
}

std::string MacAgentUpdateChecker::configuredManifestURL(const EnvironmentLookup& environment) {
  if (auto configured = environment("VANTREL_MAC_UPDATE_MANIFEST_URL")) {
    std::string trimmed = trimmedString(*configured);
    if (splitURL(trimmed)) return trimmed;
  }
  return MacAgentUpdateURLPolicy::defaultManifestURL();
}

MacAgentUpdateChecker MacAgentUpdateChecker::live(const JSONObject& bundleInfo, const EnvironmentLookup& environment,
                                                  SystemVersion system, PayloadLoader loadPayload) {
  MacAgentUpdateChecker checker;
  checker.manifestURL = configuredManifestURL(environment);
  checker.currentVersion = bundleString(bundleInfo, "CFBundleShortVersionString", "0.0.0");
  checker.currentBuild = bundleString(bundleInfo, "CFBundleVersion", "0");
  checker.currentSystemVersion =
      std::to_string(system.major) + "." + std::to_string(system.minor) + "." + std::to_string(system.patch);
  checker.loadPayload = std::move(loadPayload);
  return checker;
}

asio::awaitable<MacAgentUpdateCheckResult> MacAgentUpdateChecker::check() const {
  const MacAgentUpdateURLPolicy policy{manifestURL};
  try {
    requireSecureSameOrigin(policy, manifestURL);
    auto loading = loadPayload(manifestURL);
    const HTTPPayload payload = co_await std::move(loading);

    if (payload.statusCode && (*payload.statusCode < 200 || *payload.statusCode > 299)) {
      co_return MacAgentUpdateCheckResult::failed("Update server returned HTTP " + std::to_string(*payload.statusCode) +
                                                  ".");
    }
    std::string current = manifestURL;
    for (const std::string& target : payload.redirects) {
      requireSecureSameOrigin(policy, current);
      requireSecureSameOrigin(policy, target);
      current = target;
    }
    requireSecureSameOrigin(policy, payload.responseURL.value_or(current));
    const auto actual = static_cast<std::int64_t>(payload.data.size());
    if (payload.expectedContentLength && *payload.expectedContentLength != actual) {
      throw MacAgentUpdateInstallError::sizeMismatch(*payload.expectedContentLength, actual);
    }

    MacAgentUpdateManifest manifest = MacAgentUpdateManifest::decodeStrictly(payload.data);
    validateManifest(manifest, policy);

    const ReleaseIdentity minimum = parseReleaseIdentity(*manifest.minimumSystemVersion, "0");
    const ReleaseIdentity system = parseReleaseIdentity(currentSystemVersion, "0");
    if (isLowerVersion(system.components, minimum.components)) {
      co_return MacAgentUpdateCheckResult::failed("Vantrel Agent " + releaseText(manifest.version, manifest.build) +
                                                  " requires macOS " + *manifest.minimumSystemVersion + " or newer.");
    }

    const ReleaseIdentity offered = parseReleaseIdentity(manifest.version, manifest.build);
    const ReleaseIdentity installed = parseReleaseIdentity(currentVersion, currentBuild);
    if (offered.components == installed.components && offered.build == installed.build) {
      co_return MacAgentUpdateCheckResult::upToDate(currentVersion, currentBuild);
    }
    if (isLowerVersion(installed.components, offered.components) && installed.build < offered.build) {
      co_return MacAgentUpdateCheckResult::available(std::move(manifest));
    }
    throw MacAgentUpdateInstallError::downgradeOrReplay(releaseText(manifest.version, manifest.build),
                                                        releaseText(currentVersion, currentBuild));
  } catch (const std::exception& error) {
    co_return MacAgentUpdateCheckResult::failed("Could not check updates: " + updateErrorDescription(error));
  }
}

asio::awaitable<MacAgentUpdateCheckResult> checkForUpdates(std::shared_ptr<const MacAgentUpdateChecker> checker) {
  auto checking = checker->check();
  co_return co_await std::move(checking);
}

void MacAgentUpdateChecker::validateManifest(const MacAgentUpdateManifest& manifest,
                                             const MacAgentUpdateURLPolicy& policy) {
  if (manifest.size < 1 || manifest.size > kMaxArtifactSize) {
    throw MacAgentUpdateInstallError::invalidSize(manifest.size);
  }
  if (manifest.notarized != true) throw MacAgentUpdateInstallError::notNotarized();

  const auto& notes = manifest.releaseNotes;
  const bool metadata =
      manifest.releaseDate && isValidManifestReleaseDate(*manifest.releaseDate) && manifest.minimumSystemVersion &&
      notes && !notes->empty() && notes->size() <= kMaxReleaseNotes &&
      std::all_of(notes->begin(), notes->end(), [](const std::string& note) {
        return !trimmedWhitespaceAndNewlines(note).empty() && graphemeCount(note) <= kMaxReleaseNoteCharacters;
      });
  if (!metadata) throw MacAgentUpdateInstallError::invalidManifestMetadata();

  (void)parseReleaseIdentity(manifest.version, manifest.build);
  (void)parseReleaseIdentity(*manifest.minimumSystemVersion, "0");
  (void)normalizedSHA256Checksum(manifest.sha256);
  if (!splitURL(manifest.downloadURL)) throw MacAgentUpdateInstallError::invalidDownloadURL(manifest.downloadURL);
  policy.validateTrustedURL(manifest.downloadURL);
}

bool hasNonIdentityContentEncoding(const HttpResponse& response) {
  const std::string* encoding = response.header("Content-Encoding");
  if (!encoding) return false;
  const std::string value = asciiLowercased(trimmedWhitespaceAndNewlines(*encoding));
  return !value.empty() && value != "identity";
}

std::optional<std::string> resolvedRedirectTarget(std::string_view base, std::string_view location) {
  const std::string_view target = trimmedWhitespaceAndNewlines(location);
  if (target.empty()) return std::nullopt;
  if (auto parts = splitURL(target); parts && parts->host) return std::string(target);
  const auto from = originAndPath(base);
  if (!from) return std::nullopt;
  const auto [origin, path] = *from;
  if (target.starts_with("//")) return std::string(base.substr(0, base.find(':') + 1)) + std::string(target);
  if (target.starts_with('/')) return std::string(origin) + std::string(target);
  if (target.starts_with('?')) return std::string(origin) + std::string(path) + std::string(target);
  const std::string_view directory = path.substr(0, path.rfind('/') + 1);
  return std::string(origin) + std::string(directory) + std::string(target);
}

asio::awaitable<MacAgentUpdateChecker::HTTPPayload> loadManifestPayload(HttpTransport& transport, const Clock& clock,
                                                                        std::string url, ManifestFetchLimits limits) {
  const MacAgentUpdateURLPolicy policy{url};
  requireSecureSameOrigin(policy, url);
  const Clock::Instant deadline = clock.now() + limits.resourceTimeout;

  MacAgentUpdateChecker::HTTPPayload payload;
  std::string current = url;
  while (true) {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
    if (remaining.count() <= 0) throw MacAgentUpdateRefusal("The update server did not answer in time.");
    HttpRequest request;
    request.url = current;
    request.idleTimeout = limits.requestTimeout;
    request.totalTimeout = remaining;
    request.maxBodyBytes = MacAgentUpdateManifest::kMaxBytes;
    auto sending = transport.send(std::move(request));
    auto sent = co_await std::move(sending);
    if (!sent) throwTransferFailure(sent.error());
    HttpResponse& response = *sent;

    if (isFollowedRedirect(response.status)) {
      if (const std::string* location = response.header("Location")) {
        // Checked before anything is sent to the target.
        auto target = resolvedRedirectTarget(current, *location);
        if (!target) throw MacAgentUpdateInstallError::unsafeURLChange("missing", "missing");
        policy.validateRedirect(current, *target);
        if (payload.redirects.size() >= limits.maxRedirects) {
          throw MacAgentUpdateRefusal("The update server redirected the request too many times.");
        }
        payload.redirects.push_back(*target);
        current = *target;
        continue;
      }
    }
    payload.data = std::move(response.body);
    payload.statusCode = response.status;
    payload.responseURL = current;
    if (response.contentLength && *response.contentLength >= 0 && !hasNonIdentityContentEncoding(response)) {
      payload.expectedContentLength = response.contentLength;
    }
    co_return payload;
  }
}

MacAgentUpdateChecker::PayloadLoader manifestPayloadLoader(std::shared_ptr<HttpTransport> transport, const Clock& clock,
                                                           ManifestFetchLimits limits) {
  return [transport = std::move(transport), &clock, limits](std::string url) {
    return loadManifestPayload(*transport, clock, std::move(url), limits);
  };
}

}  // namespace vantrel
