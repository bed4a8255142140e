#include "agent/app/HostAgentServices.h"

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <cstdio>
#include <optional>

#include "agent/app/CommandStack.h"
#include "agent/app/LiveUpdateDelivery.h"
#include "agent/app/StreamingPublisherFactories.h"
#include "agent/codex/CodexHostServices.h"
#include "agent/commands/HostCommandExecutor.h"
#include "agent/commands/HostInputHandlers.h"
#include "agent/commands/InputHoldRegistry.h"
#include "agent/coordinator/AgentCoordinator.h"
#include "agent/host/AgentRuntimeStatus.h"
#include "agent/host/FirstSessionActivationReporter.h"
#include "agent/host/HostCapabilities.h"
#include "agent/host/StreamingPublishers.h"
#include "agent/local/LocalNetworkControlPlane.h"
#include "agent/local/LocalPairingRequestReplayStore.h"
#include "agent/local/NativeAccountTransitions.h"
#include "agent/local/SecurityAuditStore.h"
#include "agent/snapshot/MacSnapshotProvider.h"
#include "agent/status/StatusWindowModel.h"
#include "agent/storage/MacAgentTokenStoreFactory.h"
#include "agent/tailscale/TailscaleMagicDNS.h"
#include "agent/update/InstallerConfiguration.h"
#include "agent/update/UpdateService.h"
#include "agent/update/UpdateStartup.h"
#include "core/api/APIClient.h"
#include "core/api/HostedAPIAddress.h"
#include "core/concurrency/Clock.h"
#include "core/concurrency/IoRuntime.h"
#include "core/concurrency/MainExecutor.h"
#include "core/concurrency/Runtimes.h"
#include "core/concurrency/Tasks.h"
#include "core/model/PhoneHost.h"
#include "core/realtime/IceCandidateFilter.h"
#include "core/settings/SettingsStore.h"
#include "core/util/URL.h"
#include "platform/apps/DesktopApplications.h"
#include "platform/defaults/FileSettingsStore.h"
#include "platform/discovery/ServiceAdvertiser.h"
#include "platform/http/CurlTransport.h"
#include "platform/permissions/PermissionState.h"
#include "platform/rtc/PeerConnection.h"
#include "platform/x11/AccessibilityPermission.h"
#include "platform/x11/Clipboard.h"
#include "platform/x11/DisplayInfo.h"
#include "platform/x11/InputInjector.h"
#include "platform/x11/ScreenCaptureDevice.h"
#include "platform/x11/ScreenFrameProvider.h"
#include "platform/x11/WindowSystem.h"

namespace vantrel {
namespace {

asio::awaitable<bool> sendFirstSessionReport(std::shared_ptr<VantrelAPIClient> api, std::string token,
                                             std::string occurredAt) {
  auto sent = co_await api->reportFirstSession(std::move(token), std::move(occurredAt), std::nullopt);
  co_return sent.ok();
}

// Why the X desktop cannot be used, for the facilities that stand in.
std::string desktopProblem(const EnvironmentLookup& environment) {
  auto display = environment("DISPLAY");
  if (!display || display->empty()) return "no X display";
  return "X display " + *display + " cannot be used";
}

// The hosted API's transport; VANTREL_API_CA_FILE names the roots to trust
// instead of the system's (a staging or test service). Verification stays on.
std::shared_ptr<HttpTransport> hostedTransport(const EnvironmentLookup& environment, IoRuntime& network) {
  CurlTransportOptions options;
  if (auto ca = environment("VANTREL_API_CA_FILE"); ca && !ca->empty()) options.caFile = *ca;
  return std::make_shared<CurlTransport>(network, std::move(options));
}

// The update routes' checker and coordinator; the texts name the log as the
// menu does.
std::shared_ptr<const MacAgentUpdateService> buildUpdateService(const EnvironmentLookup& environment,
                                                                IoRuntime& network, asio::any_io_executor work) {
  const auto configuration = MacAgentUpdateInstaller::Configuration::standard(environment);
  return std::make_shared<const MacAgentUpdateService>(
      makeUpdateServices(mainBundleInfo(), makeLiveManualDelivery(environment, network, std::move(work)),
                         displayBundlePath(configuration.logPath, environment("HOME").value_or(""))));
}

}  // namespace

struct HostAgentServices::Parts {
  Runtimes& runtimes;
  MainExecutor& main;
  Options options;
  std::shared_ptr<TokenStore> tokenStore;
  std::unique_ptr<SettingsStore> settings;

  // The desktop.
  bool hasDisplay = false;
  std::unique_ptr<InputInjector> input;
  std::unique_ptr<WindowSystem> windows;
  std::unique_ptr<Clipboard> clipboard;
  std::unique_ptr<DisplayInfo> display;
  std::unique_ptr<AccessibilityPermission> accessibility;
  std::unique_ptr<ApplicationLauncher> applications;
  UnavailableBrowserScriptRunner browserScripts;

  // The listeners' sockets and deadlines: one thread, since each request
  // is a few short steps between the main actor's turns and every extra
  // thread adds a wake-up and a lock hand-off to each of them. It sleeps
  // as soon as it runs out of work: staying awake after each burst cost a
  // still screen's agent more than it saved a command's round trip.
  IoRuntime& runtime;
  // Large request bodies are read on a thread of their own, at a lower
  // priority: copying megabytes of uploads must not hold up the heads and
  // small requests above, nor compete with them for a core when cores are
  // short.
  IoRuntime& bulkNetworkRuntime;
  // The low-latency input paths: injecting a long text waits on the X
  // server, which must not hold up the listeners.
  IoRuntime& inputRuntime;
  // Blocking work off the main actor: decoding large request bodies, the
  // audit log's writes, the status probes and tools, and the exits of child
  // processes. Two threads, so one 20 MB command does not hold up every
  // upload chunk; at a lower priority, so with cores short the small requests
  // beside a flood of uploads still get the listener and the main actor at
  // once.
  IoRuntime& blockingRuntime;

  // The low-latency input paths of both command stacks, one item at a time.
  StrandSerialQueue inputQueue{inputRuntime, std::string(kLowLatencyInputStrandLabel)};

  // The Codex bridge's caches and desktop, for the life of the process and
  // shared by both command stacks.
  std::unique_ptr<CodexHostServices> codex;

  // Timers on the main actor; made before the command stacks, whose steps it spaces.
  std::unique_ptr<AsioSleeper> sleeper;
  // Two command stacks over the one desktop: the coordinator's, and the
  // local control plane's own. Each owner's publishers use its stack.
  std::unique_ptr<CommandStack> coordinatorCommands;
  std::unique_ptr<CommandStack> localCommands;

  // The /v1 listener's deadlines, on the I/O runtime rather than the main actor.
  std::unique_ptr<AsioSleeper> listenerSleeper;
  std::shared_ptr<ScreenFrameProvider> frames;
  std::unique_ptr<MacSnapshotProvider> snapshots;
  // The streaming publishers of each owner, over its own command stack.
  std::unique_ptr<rtc::PeerConnectionFactory> peerConnections;
  std::unique_ptr<HostStreamingPublisherFactory> coordinatorPublishers;
  std::unique_ptr<HostStreamingPublisherFactory> localPublishers;
  bool cloudAgentEnabled = false;
  std::unique_ptr<AgentCoordinator> coordinator;

  // The local control plane and what it uses. Declared after what it
  // uses, so it goes first.
  std::shared_ptr<VantrelAPIClient> api;
  std::unique_ptr<SecurityAuditStore> audit;
  std::unique_ptr<ServiceAdvertiser> advertiser;
  std::unique_ptr<FirstSessionActivationReporter> reporter;
  std::unique_ptr<TailscaleMagicDNS> magicDNS;
  std::shared_ptr<const MacAgentUpdateService> updateService;
  std::unique_ptr<LocalNetworkControlPlane> plane;

  // The readiness proof and recovery of an update, on the blocking-work runtime.
  std::unique_ptr<MacAgentUpdateStartup> updates;

  // Quit in progress: its completion (emptied once run) and its deadline.
  std::function<void()> stopped;
  std::optional<SleepHandle> stopDeadline;
  // Callbacks that outlive these parts check this first.
  std::shared_ptr<int> lifetime = std::make_shared<int>(0);

  Parts(Runtimes& r, Options o)
      : runtimes(r),
        main(r.main()),
        options(std::move(o)),
        runtime(r.network()),
        bulkNetworkRuntime(r.bulkNetwork()),
        inputRuntime(r.input()),
        blockingRuntime(r.blocking()) {}

  std::unique_ptr<CommandStack> buildCommands(std::string owner) {
    return buildCommandStack(CommandStackOptions{
        .owner = std::move(owner),
        .desktop =
            HostInputPlatform{*input, *windows, *clipboard, *display, *accessibility, *applications, browserScripts},
        .tokenStore = tokenStore.get(),
        .settings = *settings,
        .environment = options.environment,
        .lowLatencyQueue = &inputQueue,
        .sleeper = sleeper.get(),
        .codex = codex.get(),
        .benchmarkDisplay = options.benchmarkDisplays ? options.benchmarkDisplays() : nullptr,
        .main = &main,
    });
  }
};

HostAgentServices::HostAgentServices(Runtimes& runtimes, Options options)
    : parts_(std::make_unique<Parts>(runtimes, std::move(options))) {
  Parts& p = *parts_;
  MainExecutor& main = p.main;
  const EnvironmentLookup& environment = p.options.environment;

  auto store = MacAgentTokenStoreFactory::makeTokenStore(environment, p.options.home);
  if (store) {
    p.tokenStore = *store;
  } else {
    problems_ += "token store unavailable: " + store.error().description() + "\n";
    p.tokenStore = std::make_shared<MemoryTokenStore>();
  }
  // The user's settings (the phone-host switch, the local-network interface
  // names); kept in memory only when the file cannot be used.
  if (auto settings = FileSettingsStore::openDefault()) {
    if (auto problem = (*settings)->loadProblem()) problems_ += "settings: " + problem->message + "\n";
    p.settings = std::move(*settings);
  } else {
    problems_ += "settings file unavailable: " + settings.error().message + "\n";
    p.settings = std::make_unique<MemorySettingsStore>();
  }

  // The desktop: the X display named by DISPLAY. A facility that cannot be
  // opened is replaced by one that refuses every call and says why, so its
  // commands fail with that reason instead of pretending to succeed.
  const std::string noDesktop = desktopProblem(environment);
  p.input = makeX11InputInjector();
  p.windows = makeX11WindowSystem();
  p.clipboard = makeX11Clipboard(runtimes.blockingQueue("vantrel.clipboard"));
  p.display = makeX11DisplayInfo();
  // Screen capture needs the display itself, not every facility on it.
  p.hasDisplay = p.display != nullptr;
  p.accessibility = p.input ? makeX11AccessibilityPermission() : std::make_unique<FixedAccessibilityPermission>(false);
  if (!p.hasDisplay) problems_ += noDesktop + ": input and screen capture are unavailable\n";
  auto standIn = [&](auto& facility, auto make, const char* name) {
    if (facility) return;
    facility = make(std::string(name) + " unavailable: " + noDesktop);
    if (p.hasDisplay) problems_ += facility->unavailableReason() + "\n";
  };
  standIn(p.input, makeUnavailableInputInjector, "input");
  standIn(p.windows, makeUnavailableWindowSystem, "windows");
  standIn(p.clipboard, makeUnavailableClipboard, "clipboard");
  standIn(p.display, makeUnavailableDisplayInfo, "display");
  p.applications = makeDesktopApplicationLauncher(p.blockingRuntime.context());

  p.codex = std::make_unique<CodexHostServices>(
      CodexHostServices::Options{
          SystemClock::shared(), p.options.home,
          [&p] { return p.snapshots ? p.snapshots->heartbeatPayload().windows : std::vector<WindowInfo>{}; }, &main},
      *p.applications, *p.windows, p.blockingRuntime.context());
  p.sleeper = std::make_unique<AsioSleeper>(main.asioExecutor());
  p.coordinatorCommands = p.buildCommands("cloud");
  p.localCommands = p.buildCommands("local");

  p.frames = std::make_shared<ScreenFrameProvider>(p.hasDisplay ? std::shared_ptr<ScreenGrabber>(makeX11ScreenGrabber())
                                                                : nullptr);
  std::string agentVersion = p.options.agentVersion;
  p.snapshots = std::make_unique<MacSnapshotProvider>(liveSnapshotSources(
      *p.windows, p.browserScripts,
      liveHostCapabilities(PermissionEnvironment::shared(), *p.settings, environment, [] { return false; }),
      [agentVersion] { return agentVersion; }));

  buildStreamingPublishers();
  // One hosted client and one curl transport for the whole agent.
  p.api = std::make_shared<VantrelAPIClient>(hostedAPIBaseURL(environment), hostedTransport(environment, p.runtime));
  p.updateService = buildUpdateService(environment, p.runtime, p.blockingRuntime.strand("vantrel.update-delivery"));
  buildLocalControlPlane();

  p.cloudAgentEnabled = isCloudAgentEnabled(environment);
  p.coordinator = std::make_unique<AgentCoordinator>(AgentCoordinator::Dependencies{
      main, SystemClock::shared(), *p.sleeper, *p.api, *p.tokenStore, p.coordinatorCommands->executor(), *p.snapshots,
      *p.coordinatorPublishers, sessionPermissionCheck(PermissionEnvironment::shared()), fallbackFrameCapture(p.frames),
      environment, processHostName(), agentVersion});
  // Account changes go through the plane, so controllers stay out while
  // the credentials are swapped and a crash midway is recovered at start.
  if (p.plane) {
    p.coordinator->setNativeAccountSessionTransitions(
        makeNativeAccountSessionTransitions(p.plane->nativeAccountTransitions()));
  }
  p.coordinator->onStatusChange = [this](const AgentRuntimeStatus& status) {
    if (onAgentStatusChange) onAgentStatusChange(status);
  };
}

void HostAgentServices::buildStreamingPublishers() {
  Parts& p = *parts_;
  const EnvironmentLookup& environment = p.options.environment;
  std::string whyNot;
  p.peerConnections = rtc::makeWebRTCBinPeerConnectionFactory(p.runtimes, &whyNot);
  if (!p.peerConnections) problems_ += "WebRTC unavailable: " + whyNot + "\n";
  NativeVideoToolboxSessionPublisher::Environment publishing{p.runtimes,
                                                             p.main,
                                                             SystemClock::shared(),
                                                             *p.sleeper,
                                                             NativeTransportSettings::process(),
                                                             p.peerConnections.get()};
  if (p.hasDisplay) {
    publishing.makeCaptureDevice = [](bool trackDamage) { return makeX11ScreenCaptureDevice({}, trackDamage); };
  }
  publishing.clipboard = p.clipboard.get();
  publishing.environment = environment;
  publishing.defaults = p.settings.get();
  publishing.allowLinkLocalCandidates = VantrelIceCandidateFilter::allowsLinkLocalCandidates(*p.settings, environment);
  p.coordinatorPublishers = std::make_unique<HostStreamingPublisherFactory>(*p.coordinatorCommands, publishing);
  p.localPublishers = std::make_unique<HostStreamingPublisherFactory>(*p.localCommands, publishing);
}

void HostAgentServices::buildLocalControlPlane() {
  Parts& p = *parts_;
  const EnvironmentLookup& environment = p.options.environment;
  // The audit log's writes, one at a time on the blocking-work runtime.
  std::shared_ptr<SerialQueue> writes = p.runtimes.blockingQueue(std::string(SecurityAuditStore::kPersistQueueLabel));
  p.audit = SecurityAuditStore::open(SecurityAuditStore::Options{
      std::nullopt, SecurityAuditStore::configuredMaxEvents(environment),
      SecurityAuditStore::configuredRetentionDays(environment), nullptr, std::move(writes)});
  if (!p.audit) {
    problems_ += "security audit log unavailable: the local network API is off\n";
    return;
  }
  if (!bonjourDisabled(environment)) {
    std::string whyNot;
    p.advertiser = makeAvahiServiceAdvertiser(&whyNot);
    if (!p.advertiser) {
      problems_ += "local network discovery unavailable: " + whyNot + "\n";
      p.advertiser = makeUnavailableServiceAdvertiser(std::move(whyNot));
    }
  }
  p.reporter = std::make_unique<FirstSessionActivationReporter>(
      *p.tokenStore, [api = p.api](std::string token, std::string occurredAt) {
        return sendFirstSessionReport(api, std::move(token), std::move(occurredAt));
      });
  const std::filesystem::path storeDirectory =
      MacAgentTokenStoreFactory::primaryStoreDirectory(environment, p.options.home);
  SettingsStore& settings = *p.settings;
  LocalNetworkControlPlane::Dependencies deps{
      p.main,
      p.runtime,
      SystemClock::shared(),
      *p.sleeper,
      *p.tokenStore,
      p.localCommands->executor(),
      *p.frames,
      *p.audit,
      p.api,
      environment,
      PermissionEnvironment::shared(),
  };
  deps.localPairingRequestReplayStorePath = LocalPairingRequestReplayStore::pathInTokenStoreDirectory(storeDirectory);
  p.listenerSleeper = std::make_unique<AsioSleeper>(p.runtime.executor());
  deps.listenerSleeper = p.listenerSleeper.get();
  deps.bodyWork = &p.blockingRuntime;
  deps.bulkNetwork = &p.bulkNetworkRuntime;
  deps.advertiser = p.advertiser.get();
  TailscaleMagicDNS::Options tailscale;
  tailscale.home = p.options.home;
  // tailscaled started with another --socket.
  if (auto socket = environment("VANTREL_TAILSCALE_SOCKET"); socket && !socket->empty()) {
    tailscale.daemonSocketPath = *socket;
  }
  p.magicDNS = std::make_unique<TailscaleMagicDNS>(p.blockingRuntime, std::move(tailscale));
  deps.magicDNS = p.magicDNS.get();
  deps.publishers = p.localPublishers.get();
  deps.loopbackTransport = std::make_shared<CurlTransport>(p.runtime);
  deps.firstSessionReporter = p.reporter.get();
  deps.agentVersion = p.options.agentVersion;
  deps.localizedHostName = [] { return localizedHostName(); };
  deps.processHostName = [] { return processHostName(); };
  // Read once: it names the system this process started on, and every
  // device reply quotes it.
  deps.operatingSystemVersion = [version = operatingSystemVersionString()] { return version; };
  deps.hostCapabilities = [&settings, environment, cache = std::make_shared<HostCapabilityCache>([] { return false; })](
                              const PermissionState& permissions) {
    return cache->report(permissions, VantrelFeatureFlags::isPhoneHostModeEnabled(settings, environment));
  };
  deps.heartbeat = [snapshots = p.snapshots.get()] { return snapshots->heartbeatPayload(); };
  deps.settings = &settings;
  // Which stores hold an account session, for the diagnostics reply.
  deps.accountStorageStatus = [store = p.tokenStore, environment, home = p.options.home] {
    auto status = MacAgentTokenStoreFactory::accountSessionStorageStatus(
        *store, MacAgentTokenStoreFactory::diagnosticsPlan(environment, home), nullptr, environment, home);
    if (status) return *status;
    MacAccountSessionStorageStatus fallback;
    fallback.activeStoreSessionPresent = MacAgentTokenStoreFactory::hasAccountSession(*store);
    return fallback;
  };
  deps.phoneHostModeEnabled = [&settings, environment] {
    return VantrelFeatureFlags::isPhoneHostModeEnabled(settings, environment);
  };
  deps.updateService = p.updateService;
  p.plane = std::make_unique<LocalNetworkControlPlane>(std::move(deps));
  p.plane->onStatusChange = [this](const LocalNetworkRuntimeStatus& status) {
    if (onLocalNetworkStatusChange) onLocalNetworkStatusChange(status);
  };
}

HostAgentServices::~HostAgentServices() {
  if (parts_->stopDeadline) parts_->stopDeadline->cancel();
  // The plane's sockets and tasks go before the runtime they run on, and
  // the stacks' input paths with them.
  parts_->plane.reset();
  parts_->updateService.reset();
  // They wait for their work on the blocking-work runtime.
  parts_->audit.reset();
  parts_->updates.reset();
  // Queued work refers to the parts below: none of it runs from here on.
  parts_->runtimes.shutdown();
}

void HostAgentServices::start() {
  if (parts_->plane) parts_->plane->start();
  if (parts_->cloudAgentEnabled) parts_->coordinator->start();
  startBackgroundWork();
}

const std::shared_ptr<const MacAgentUpdateService>& HostAgentServices::updateService() { return parts_->updateService; }
SecurityAuditStore* HostAgentServices::securityAuditStore() { return parts_->audit.get(); }
SettingsStore& HostAgentServices::settings() { return *parts_->settings; }
TokenStore& HostAgentServices::tokenStore() { return *parts_->tokenStore; }
const std::shared_ptr<TokenStore>& HostAgentServices::sharedTokenStore() { return parts_->tokenStore; }
Sleeper& HostAgentServices::sleeper() { return *parts_->sleeper; }
IoRuntime& HostAgentServices::runtime() { return parts_->runtime; }
IoRuntime& HostAgentServices::blockingRuntime() { return parts_->blockingRuntime; }

void HostAgentServices::startBackgroundWork() {
  if (!parts_->updates) {
    parts_->updates = std::make_unique<MacAgentUpdateStartup>(
        MacAgentUpdateInstaller::Configuration::standard(parts_->options.environment), parts_->options.environment,
        [](const std::string& line, bool problem) {
          std::FILE* stream = problem ? stderr : stdout;
          std::fprintf(stream, "%s\n", line.c_str());
          std::fflush(stream);
        });
    parts_->updates->publishInBackground(parts_->blockingRuntime.executor());
  }
}

void HostAgentServices::stop(std::function<void()> done) {
  Parts& p = *parts_;
  if (p.stopped) return;
  p.stopped = done ? std::move(done) : [] {};
  std::weak_ptr<int> alive = p.lifetime;
  // Runs `step` on the main actor unless these services are gone by then.
  auto guarded = [this, alive](auto step) {
    return [this, alive, step](auto&&... arguments) {
      if (alive.lock()) step(this, std::forward<decltype(arguments)>(arguments)...);
    };
  };
  p.stopDeadline = p.sleeper->schedule(kQuitDeadline, [main = &p.main, guarded](bool elapsed) {
    if (!elapsed) return;
    main->post(guarded([](HostAgentServices* self) {
      std::fprintf(stderr, "VANTREL_QUIT_DEADLINE quitting without waiting further\n");
      self->finishStop();
    }));
  });

  // Cloud sessions' input is let go by their own stack, whatever the plane does.
  p.coordinator->stop();
  if (!p.plane) {
    finishStop();
    return;
  }
  // The local sessions end with a reason their controllers can read before
  // the host goes; then the plane lets go of everything else it holds.
  p.plane->endAllSessions(
      std::string(kHostAppQuitReason), guarded([guarded](HostAgentServices* self, std::vector<std::string> ended) {
        std::string ids;
        for (const auto& id : ended) ids += (ids.empty() ? "" : ",") + id;
        std::printf("VANTREL_LOCAL_SESSIONS_ENDED reason=%s count=%zu ids=%s\n", kHostAppQuitReason.data(),
                    ended.size(), ids.c_str());
        std::fflush(stdout);
        LocalNetworkControlPlane& plane = *self->parts_->plane;
        plane.whenControllersHaveSeenEnd(
            std::move(ended), kQuitNoticeGrace, guarded([guarded](HostAgentServices* self) {
              self->parts_->plane->stop(guarded([guarded](HostAgentServices* self) {
                self->parts_->coordinator->whenLoopEnded(guarded([](HostAgentServices* self) { self->finishStop(); }));
              }));
            }));
      }));
}

void HostAgentServices::finishStop() {
  Parts& p = *parts_;
  if (p.stopDeadline) p.stopDeadline->cancel();
  p.stopDeadline.reset();
  if (auto done = std::exchange(p.stopped, [] {})) done();
}

CommandStack& HostAgentServices::coordinatorCommands() { return *parts_->coordinatorCommands; }
CommandStack& HostAgentServices::localCommands() { return *parts_->localCommands; }

LocalNetworkControlPlane* HostAgentServices::localControlPlane() { return parts_->plane.get(); }

bool HostAgentServices::hasDisplay() const { return parts_->hasDisplay; }
bool HostAgentServices::cloudAgentEnabled() const { return parts_->cloudAgentEnabled; }
AgentCoordinator& HostAgentServices::coordinator() { return *parts_->coordinator; }

}  // namespace vantrel
