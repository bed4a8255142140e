#include "agent/tailscale/TailscaleMagicDNS.h"

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>
#include <set>
#include <variant>

#include "agent/tailscale/TailscaleCLI.h"
#include "agent/tailscale/TailscaleCommand.h"
#include "agent/tailscale/TailscaleLocalAPI.h"
#include "core/concurrency/IoRuntime.h"
#include "core/concurrency/Tasks.h"
#include "core/json/Json.h"
#include "core/model/DirectAccess.h"
#include "core/util/IPAddressText.h"
#include "core/util/Text.h"
#include "core/util/URL.h"
#include "platform/http/CurlTransport.h"

namespace vantrel {

namespace {

enum class SelfNameLookupKey { current };

const std::set<std::string, std::less<>>& knownServeConfigKeys() {
  static const std::set<std::string, std::less<>> keys{"TCP", "Web", "AllowFunnel", "Services", "Foreground", "ETag"};
  return keys;
}

}  // namespace

struct TailscaleMagicDNS::Runtime {
  Runtime(IoRuntime& work, const Clock& clock)
      : io(work), sleeper(io.executor()), selfName(io.executor(), clock), serveStatus(io.executor(), clock) {}
  IoRuntime& io;
  AsioSleeper sleeper;
  TailscaleMagicDNSLookupCoordinator<SelfNameLookupKey, std::optional<std::string>> selfName;
  TailscaleMagicDNSLookupCoordinator<int, std::optional<bool>> serveStatus;
  std::shared_ptr<HttpTransport> transport;
};

TailscaleMagicDNS::TailscaleMagicDNS(IoRuntime& work, Options options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = &SystemClock::shared();
  if (options_.cliCandidatePaths.empty()) {
    for (std::string_view path : kTailscaleCommandCandidates) options_.cliCandidatePaths.emplace_back(path);
  }
  if (!options_.isExecutable) options_.isExecutable = [](const std::string& path) { return isExecutableFile(path); };
  runtime_ = std::make_unique<Runtime>(work, *options_.clock);
  runtime_->transport = options_.transport ? options_.transport : std::make_shared<CurlTransport>(work);
}

TailscaleMagicDNS::~TailscaleMagicDNS() = default;

void TailscaleMagicDNS::log(const std::string& message) const {
  if (options_.log) {
    options_.log(message);
  } else {
    TailscaleCLI::log(message);
  }
}

std::optional<std::string> TailscaleMagicDNS::commandPath() const {
  for (const std::string& path : options_.cliCandidatePaths) {
    if (options_.isExecutable(path)) return path;
  }
  return std::nullopt;
}

namespace {

asio::awaitable<std::optional<std::string>> readLocalAPI(std::optional<HttpRequest> request,
                                                         std::shared_ptr<HttpTransport> transport, Sleeper& sleeper,
                                                         const Clock& clock, Clock::WallTime deadline) {
  if (!request) co_return std::nullopt;
  const auto left = deadline - clock.wallNow();
  if (left <= Clock::WallTime::duration::zero()) co_return std::nullopt;
  // A request that hangs is cut by the transport when the deadline is
  // reached. (Racing it against a sleep completed the two on different
  // threads at once.)
  request->idleTimeout = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(left),
                                    std::chrono::milliseconds(1), request->idleTimeout);
  co_return co_await TailscaleLocalAPI::fetch(std::move(*request), *transport);
}

}  // namespace

std::vector<TailscaleMagicDNS::DaemonSource> TailscaleMagicDNS::daemonSources(std::string_view localAPIPath,
                                                                              std::vector<std::string> cliArguments) {
  std::vector<DaemonSource> sources;
  const Clock& clock = *options_.clock;
  auto addLocalAPI = [&](std::string label, std::optional<HttpRequest> request) {
    sources.push_back(DaemonSource{std::move(label), [request = std::move(request), transport = runtime_->transport,
                                                      sleeper = &runtime_->sleeper, &clock](Clock::WallTime deadline) {
                                     return readLocalAPI(request, transport, *sleeper, clock, deadline);
                                   }});
  };
  if (TailscaleLocalAPI::isSocket(options_.daemonSocketPath)) {
    addLocalAPI("LocalAPI " + options_.daemonSocketPath.string(),
                TailscaleLocalAPI::makeSocketRequest(localAPIPath, options_.daemonSocketPath));
  }
  auto directories = TailscaleLocalAPI::candidateDirectories(options_.home, options_.fixedCredentialDirectory);
  auto credentials = TailscaleLocalAPI::credentials(directories, [this](const std::string& problem) { log(problem); });
  for (const auto& credential : credentials) {
    addLocalAPI("LocalAPI 127.0.0.1:" + std::to_string(credential.port),
                TailscaleLocalAPI::makeRequest(localAPIPath, credential.port, credential.token));
  }
  TailscaleCLI::RunOptions run;
  run.clock = options_.clock;
  run.log = [this](const std::string& message) { log(message); };
  for (const std::string& path : options_.cliCandidatePaths) {
    if (!options_.isExecutable(path)) continue;
    sources.push_back(
        DaemonSource{path, [path, cliArguments, run, &exits = runtime_->io.context()](Clock::WallTime deadline) {
                       return TailscaleCLI::runAwaited(exits, path, cliArguments, deadline, run);
                     }});
  }
  return sources;
}

template <class T>
asio::awaitable<std::optional<T>> TailscaleMagicDNS::walkSources(std::vector<DaemonSource> sources,
                                                                 std::function<bool(const T&)> accept,
                                                                 std::function<Parsed<T>(const std::string&)> parse) {
  if (sources.empty()) {
    log("no Tailscale source is available on this Mac");
    co_return std::nullopt;
  }
  const Clock& clock = *options_.clock;
  const Clock::WallTime overall = clock.wallNow() + kBudget;
  std::optional<T> fallback;
  for (const DaemonSource& source : sources) {
    const Clock::WallTime deadline = std::min(clock.wallNow() + kSourceCap, overall - kReserve);
    const std::string label = TailscaleCLI::cutForLog(source.label);
    if (deadline <= clock.wallNow()) {
      log(label + ": budget exhausted before it was tried");
      break;
    }
    auto bytes = co_await source.read(deadline);
    if (!bytes) {
      log(label + ": produced no output");
      continue;
    }
    Parsed<T> parsed = parse(*bytes);
    if (parsed.value && accept(*parsed.value)) co_return parsed.value;
    if (parsed.value && !fallback) fallback = parsed.value;
    log(label + ": " + TailscaleCLI::cutForLog(parsed.message));
  }
  co_return fallback;
}

template asio::awaitable<std::optional<std::string>> TailscaleMagicDNS::walkSources<std::string>(
    std::vector<DaemonSource>, std::function<bool(const std::string&)>,
    std::function<Parsed<std::string>(const std::string&)>);
template asio::awaitable<std::optional<bool>> TailscaleMagicDNS::walkSources<bool>(
    std::vector<DaemonSource>, std::function<bool(const bool&)>, std::function<Parsed<bool>(const std::string&)>);

asio::awaitable<std::optional<std::string>> TailscaleMagicDNS::lookupSelfName() {
  auto directories = TailscaleLocalAPI::candidateDirectories(options_.home, options_.fixedCredentialDirectory);
  TailscaleFreshnessToken token{TailscaleLocalAPI::credentialFilePaths(directories)};
  std::function<asio::awaitable<std::optional<std::string>>()> walk = [this] {
    return walkSources<std::string>(
        daemonSources(TailscaleLocalAPI::kStatusPath, {"status", "--self", "--json"}),
        [](const std::string&) { return true; }, [](const std::string& bytes) { return parseStatus(bytes); });
  };
  auto looked = runtime_->selfName.lookup(SelfNameLookupKey::current, std::move(token), std::move(walk));
  co_return co_await std::move(looked);
}

asio::awaitable<std::optional<bool>> TailscaleMagicDNS::lookupServeStatus(int port) {
  std::function<asio::awaitable<std::optional<bool>>()> walk = [this, port] {
    return walkSources<bool>(
        daemonSources(TailscaleLocalAPI::kServeConfigPath, {"serve", "status", "--json"}),
        [](const bool& value) { return value; },
        [port](const std::string& bytes) {
          Parsed<bool> parsed;
          parsed.value = serveConfigProxiesPort(bytes, port);
          if (!parsed.value) {
            parsed.message = "serve config could not be read";
          } else if (!*parsed.value) {
            parsed.message = "serve config named no handler for port " + std::to_string(port);
          }
          return parsed;
        });
  };
  auto looked = runtime_->serveStatus.lookup(port, std::nullopt, std::move(walk));
  co_return co_await std::move(looked);
}

TailscaleMagicDNS::Parsed<std::string> TailscaleMagicDNS::parseStatus(std::string_view bytes) {
  auto failed = [](std::string message) { return Parsed<std::string>{std::nullopt, std::move(message)}; };
  if (bytes.empty()) return failed("empty output");
  auto document = json::parse(bytes);
  if (!document || !document->root().isObject()) {
    return failed(std::to_string(bytes.size()) + " bytes were not a JSON object");
  }
  json::ObjectReader top = document->root().object();
  auto state = top.find("BackendState");
  if (!state || !state->isString()) return failed("JSON had no BackendState; not a status document");
  if (state->string() != "Running") return failed("BackendState is " + TailscaleCLI::cutForLog(state->string()));
  auto tailnet = top.find("CurrentTailnet");
  if (!tailnet || !tailnet->isObject()) return failed("running status had no CurrentTailnet object");
  auto magicDNS = tailnet->object().find("MagicDNSEnabled");
  if (!magicDNS || !magicDNS->isBool()) return failed("MagicDNSEnabled missing or not a JSON boolean");
  if (!magicDNS->boolean()) return failed("MagicDNS is disabled for this tailnet");
  auto self = top.find("Self");
  if (!self || !self->isObject()) return failed("running status had no Self node");
  auto dnsName = self->object().find("DNSName");
  std::optional<std::string> name;
  if (dnsName && dnsName->isString()) name = normalizedDNSHostName(dnsName->string());
  if (!name) return failed("DNSName was missing or not a usable hostname");
  return Parsed<std::string>{std::move(name), {}};
}

bool TailscaleMagicDNS::isServeConfigDocument(std::string_view bytes) {
  auto document = json::parse(bytes);
  if (!document) return false;
  const json::ValueReader root = document->root();
  if (root.isNull()) return true;
  if (!root.isObject()) return false;
  for (const std::string& key : root.object().keys()) {
    if (!knownServeConfigKeys().contains(key)) return false;
  }
  return true;
}

bool TailscaleMagicDNS::isLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  if (auto v4 = parseIPv4Address(host)) return (*v4)[0] == 127;
  if (auto v6 = parseIPv6Address(host)) {
    const auto& b = *v6;
    const bool zeroTo9 = std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; });
    if (zeroTo9 && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] == 1) return true;
    if (zeroTo9 && b[10] == 0xFF && b[11] == 0xFF && b[12] == 127) return true;
  }
  return false;
}

std::optional<bool> TailscaleMagicDNS::serveConfigProxiesPort(std::string_view bytes, int port) {
  if (bytes.empty() || !isServeConfigDocument(bytes)) return std::nullopt;
  auto document = json::parse(bytes);
  const json::ValueReader root = document->root();
  if (root.isNull()) return false;
  auto web = root.object().find("Web");
  if (!web) return false;
  if (!web->isObject()) return std::nullopt;
  std::vector<std::string> proxies;
  json::ObjectReader entries = web->object();
  for (const std::string& hostPort : entries.keys()) {
    auto entry = entries.find(hostPort);
    if (!entry) continue;
    if (!entry->isObject()) return std::nullopt;
    auto handlers = entry->object().find("Handlers");
    if (!handlers) continue;
    if (!handlers->isObject()) return std::nullopt;
    json::ObjectReader byPath = handlers->object();
    for (const std::string& mount : byPath.keys()) {
      auto handler = byPath.find(mount);
      if (!handler) continue;
      if (!handler->isObject()) return std::nullopt;
      auto proxy = handler->object().find("Proxy");
      if (!proxy) continue;
      if (!proxy->isString()) return std::nullopt;
      proxies.push_back(proxy->string());
    }
  }
  for (const std::string& proxy : proxies) {
    auto parts = splitURL(proxy);
    if (!parts || !parts->host || !parts->port || *parts->port != port) continue;
    std::string host = asciiLowercased(*parts->host);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (isLoopbackHost(host)) return true;
  }
  return false;
}

}  // namespace vantrel
