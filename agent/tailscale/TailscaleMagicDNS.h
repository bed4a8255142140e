#pragma once
// This host's MagicDNS name and whether Tailscale serve publishes the agent's
// port, for the local control plane's private-mesh readiness. Each lookup
// reads the Tailscale daemon's LocalAPI first (every credential found), then
// the command-line tool (every installed candidate), one source after the
// other within a 6 s budget; every source that fails is explained in a
// "VANTREL_TAILSCALE_MAGICDNS " line on standard error. Lookups never fail:
// the answer is a value or nothing. Results are shared and cached by the
// lookup coordinators.
//
// Lookups run on the runtime given (the blocking-work runtime), where the
// command-line tool's exit is followed too; callers resume on their own
// executors. Include only from async code (pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tailscale/TailscaleLookupCoordinator.h"
#include "core/concurrency/Clock.h"
#include "core/services/HttpTransport.h"

namespace vantrel {

class IoRuntime;

class TailscaleMagicDNS {
 public:
  static constexpr std::chrono::milliseconds kBudget{6000};
  static constexpr std::chrono::milliseconds kSourceCap{5000};
  static constexpr std::chrono::milliseconds kReserve{2000};

  struct Options {
    // Where the credential files are looked for.
    std::filesystem::path home;
    std::filesystem::path fixedCredentialDirectory = "/Library/Tailscale";
    // tailscaled's LocalAPI socket, tried before everything else when it
    // exists.
    std::filesystem::path daemonSocketPath = "/var/run/tailscale/tailscaled.sock";
    // The command-line tool's candidate paths, in order; empty: the standard
    // four.
    std::vector<std::string> cliCandidatePaths;
    std::function<bool(const std::string&)> isExecutable;  // unset: a regular executable file
    // The LocalAPI's transport; null: a curl transport of its own on the
    // work runtime.
    std::shared_ptr<HttpTransport> transport;
    // Deadlines (wall time) and cache expiries (monotonic); outlives this.
    const Clock* clock = &SystemClock::shared();
    // Each diagnostic message, without the prefix; unset: standard error.
    std::function<void(const std::string&)> log;
  };

  // `work` outlives this; its queued lookups go when it shuts down.
  TailscaleMagicDNS(IoRuntime& work, Options options);
  ~TailscaleMagicDNS();
  TailscaleMagicDNS(const TailscaleMagicDNS&) = delete;
  TailscaleMagicDNS& operator=(const TailscaleMagicDNS&) = delete;

  // This host's MagicDNS name, lower case without its trailing dot. Cached
  // against the current list of credential files.
  asio::awaitable<std::optional<std::string>> lookupSelfName();
  // Whether a serve handler proxies to `port` on a loopback host (false: a
  // serve configuration was read and none does); nothing when no source
  // could be read. Cached per port.
  asio::awaitable<std::optional<bool>> lookupServeStatus(int port);

  // The first candidate that is an executable file.
  std::optional<std::string> commandPath() const;

  // ---- the parts, for tests ----
  struct DaemonSource {
    std::string label;
    // Must give up by the deadline (wall time).
    std::function<asio::awaitable<std::optional<std::string>>(Clock::WallTime deadline)> read;
  };
  template <class T>
  struct Parsed {
    std::optional<T> value;
    std::string message;
  };
  std::vector<DaemonSource> daemonSources(std::string_view localAPIPath, std::vector<std::string> cliArguments);
  // Tries the sources in order within the budget; the first accepted value,
  // else the first refused one, else nothing.
  template <class T>
  asio::awaitable<std::optional<T>> walkSources(std::vector<DaemonSource> sources, std::function<bool(const T&)> accept,
                                                std::function<Parsed<T>(const std::string&)> parse);

  static Parsed<std::string> parseStatus(std::string_view bytes);
  static std::optional<bool> serveConfigProxiesPort(std::string_view bytes, int port);
  static bool isServeConfigDocument(std::string_view bytes);
  static bool isLoopbackHost(std::string_view host);

  struct Runtime;

 private:
  void log(const std::string& message) const;

  Options options_;
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace vantrel
