#pragma once
// The update check: fetch the manifest over HTTPS from one origin, hold the
// transport to its limits, validate what came back and compare it with the
// running agent and system. `check` never throws: every failure is a result
// carrying a whole sentence for the user.
//
// Include only from async code (pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/update/UpdateManifest.h"
#include "core/realtime/JSONValue.h"
#include "core/util/Environment.h"

namespace vantrel {

class Clock;
class HttpTransport;
struct HttpResponse;

struct MacAgentUpdateCheckResult {
  enum class Kind { available, upToDate, failed };
  Kind kind = Kind::failed;
  MacAgentUpdateManifest manifest;  // available
  std::string currentVersion;       // upToDate: the running agent's own strings
  std::string currentBuild;         // upToDate
  std::string text;                 // failed

  static MacAgentUpdateCheckResult available(MacAgentUpdateManifest manifest) {
    return {Kind::available, std::move(manifest), {}, {}, {}};
  }
  static MacAgentUpdateCheckResult upToDate(std::string version, std::string build) {
    return {Kind::upToDate, {}, std::move(version), std::move(build), {}};
  }
  static MacAgentUpdateCheckResult failed(std::string text) { return {Kind::failed, {}, {}, {}, std::move(text)}; }
  friend bool operator==(const MacAgentUpdateCheckResult&, const MacAgentUpdateCheckResult&) = default;
};

// The running system's version as major.minor.patch numbers.
struct SystemVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
};
// The kernel release's leading numbers, the version the agent reports with
// its system's name ("6.1.0-18-amd64" is 6.1.0; missing numbers are 0).
SystemVersion systemVersionOf(std::string_view kernelRelease);
// This machine's, from uname.
SystemVersion currentSystemVersion();

class MacAgentUpdateChecker {
 public:
  struct HTTPPayload {
    std::string data;  // at most 65,536 bytes
    std::optional<int> statusCode;
    std::optional<std::string> responseURL;
    std::vector<std::string> redirects;  // every followed target, in order
    // As declared, when 0 or more and the body was not content-encoded.
    std::optional<std::int64_t> expectedContentLength;
  };
  // GETs the manifest at the URL; throws (a MacAgentUpdateError for what it
  // refuses). Called from any coroutine.
  using PayloadLoader = std::function<asio::awaitable<HTTPPayload>(std::string url)>;

  std::string manifestURL;
  std::string currentVersion;
  std::string currentBuild;
  std::string currentSystemVersion;  // major.minor.patch
  PayloadLoader loadPayload;

  // VANTREL_MAC_UPDATE_MANIFEST_URL (trimmed) when it is a URL, else the
  // built-in endpoint: the one manifest address of the checker and the
  // installer configuration.
  static std::string configuredManifestURL(const EnvironmentLookup& environment);
  // The configured manifest URL; the running release from the bundle
  // information ("0.0.0" / "0" when missing).
  static MacAgentUpdateChecker live(const JSONObject& bundleInfo, const EnvironmentLookup& environment,
                                    SystemVersion system, PayloadLoader loadPayload);

  asio::awaitable<MacAgentUpdateCheckResult> check() const;

  // Size, notarization, release metadata, identities, checksum and download
  // host; throws MacAgentUpdateInstallError on the first failure.
  static void validateManifest(const MacAgentUpdateManifest& manifest, const MacAgentUpdateURLPolicy& policy);
};

// Awaits `checker->check()`, keeping the checker alive meanwhile.
asio::awaitable<MacAgentUpdateCheckResult> checkForUpdates(std::shared_ptr<const MacAgentUpdateChecker> checker);

// The live transport's limits.
struct ManifestFetchLimits {
  std::chrono::milliseconds requestTimeout{12'000};   // without progress, per request
  std::chrono::milliseconds resourceTimeout{20'000};  // the whole redirect chain
  std::size_t maxRedirects = 5;
};

// One fetch over `transport`: each redirect hop is checked against the
// policy of `url` before it is followed; the body is bounded; no cookies,
// cache or Accept-Encoding.
asio::awaitable<MacAgentUpdateChecker::HTTPPayload> loadManifestPayload(HttpTransport& transport, const Clock& clock,
                                                                        std::string url,
                                                                        ManifestFetchLimits limits = {});
// The same as a PayloadLoader; keeps the transport alive.
MacAgentUpdateChecker::PayloadLoader manifestPayloadLoader(std::shared_ptr<HttpTransport> transport, const Clock& clock,
                                                           ManifestFetchLimits limits = {});

// True when the response names a Content-Encoding other than identity.
bool hasNonIdentityContentEncoding(const HttpResponse& response);

// The absolute URL a Location value leads to from `base`; absent when it
// cannot be formed.
std::optional<std::string> resolvedRedirectTarget(std::string_view base, std::string_view location);

}  // namespace vantrel
