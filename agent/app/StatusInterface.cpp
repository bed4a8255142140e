#include "agent/app/StatusInterface.h"

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <mutex>

#include "agent/app/HostAgentServices.h"
#include "agent/app/LiveUpdateDelivery.h"
#include "agent/app/StatusServiceAdapters.h"
#include "agent/coordinator/AgentCoordinator.h"
#include "agent/host/AgentRuntimeStatus.h"
#include "agent/status/ControlledSessionOverlayController.h"
#include "agent/status/PhoneMicrophoneStatus.h"
#include "agent/status/StatusMenuController.h"
#include "agent/status/UpdateBanner.h"
#include "agent/update/InstallerConfiguration.h"
#include "agent/update/TransactionRecords.h"
#include "core/concurrency/Clock.h"
#include "core/concurrency/IoRuntime.h"
#include "core/concurrency/MainExecutor.h"
#include "core/concurrency/NewStrand.h"
#include "core/model/PhoneHost.h"
#include "core/storage/FileTokenStore.h"
#include "platform/audio/AudioStreams.h"
#include "platform/permissions/PermissionState.h"

namespace vantrel {

namespace {

// The sound server's default input, asked for on the background strand so
// that a slow server never holds the main actor; the probe reads the last
// answer, at most one refresh old.
class DefaultInputWatch {
 public:
  explicit DefaultInputWatch(asio::any_io_executor background) : background_(std::move(background)) {}

  std::optional<std::string> latestAndRefresh() {
    std::lock_guard lock(state_->mutex);
    if (!state_->asking) {
      state_->asking = true;
      asio::post(background_, [state = state_] {
        auto name = audio::defaultInputName();
        std::lock_guard lock(state->mutex);
        state->name = std::move(name);
        state->asking = false;
      });
    }
    return state_->name;
  }

 private:
  struct State {
    std::mutex mutex;
    bool asking = false;
    std::optional<std::string> name;
  };
  asio::any_io_executor background_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

struct StatusInterface::Parts {
  explicit Parts(IoRuntime& work) : background(newStrand(work.executor())) {}

  // Permission probes, the update state and the Tailscale tool block; they
  // run here, one at a time on the blocking-work runtime, away from the main
  // actor and the input paths.
  asio::any_io_executor background;
  std::unique_ptr<LocalControlPlaneStatusAdapter> plane;
  std::unique_ptr<CoordinatorStatusAdapter> coordinator;
  std::unique_ptr<ControlledSessionOverlayController> overlay;
  std::shared_ptr<MacAgentManualDeliveryCoordinating> delivery;
  std::shared_ptr<StatusMenuController> controller;
  DefaultInputWatch defaultInput{background};

  ~Parts() { controller.reset(); }
};

StatusInterface::StatusInterface(IoRuntime& work) : parts_(std::make_unique<Parts>(work)) {}
StatusInterface::~StatusInterface() = default;

StatusMenuController& StatusInterface::controller() { return *parts_->controller; }
const std::shared_ptr<StatusMenuController>& StatusInterface::sharedController() { return parts_->controller; }
MacAgentManualDeliveryCoordinating& StatusInterface::manualDelivery() { return *parts_->delivery; }

std::unique_ptr<StatusInterface> StatusInterface::build(HostAgentServices& services, MainExecutor& main,
                                                        StatusInterfaceViews views, EnvironmentLookup environment,
                                                        std::string home, std::string versionLabel) {
  LocalNetworkControlPlane* plane = services.localControlPlane();
  SecurityAuditStore* audit = services.securityAuditStore();
  if (!plane || !audit) return nullptr;

  std::unique_ptr<StatusInterface> built(new StatusInterface(services.blockingRuntime()));
  Parts& p = *built->parts_;
  p.plane = std::make_unique<LocalControlPlaneStatusAdapter>(*plane);
  p.coordinator = std::make_unique<CoordinatorStatusAdapter>(services.coordinator(), services.tokenStore());
  p.overlay = std::make_unique<ControlledSessionOverlayController>(views.overlay);

  const auto configuration = MacAgentUpdateInstaller::Configuration::standard(environment);
  // The menu's own checker and coordinator, beside the update routes'; the
  // window's banners share it with the menu.
  p.delivery = makeLiveManualDelivery(environment, services.runtime(), p.background);

  const std::filesystem::path dataDirectory =
      VantrelOwnerCredentialPaths::dataHomeDirectory(home, environment("XDG_DATA_HOME")) / "Vantrel";
  SettingsStore& settings = services.settings();

  StatusMenuController::Dependencies d{
      main, SystemClock::shared(), services.sleeper(), settings, environment, p.background, *p.plane, *p.coordinator,
      *audit, views.controllerWindow, views.window, *p.overlay, views.privateMesh, views.desktop,
      PermissionEnvironment::shared(), services.cloudAgentEnabled(), *p.delivery,
      [configuration] { return MacAgentUpdateOutcome::observe(configuration); },
      [configuration](const std::string& id) { MacAgentUpdateOutcome::acknowledge(id, configuration); },
      configuration.logPath, std::chrono::milliseconds(100), std::chrono::milliseconds(8000),
      AccessLogWatcher::standardPath(home),
      PrivateMeshSetup(PrivateMeshSetup::Options{environment, dataDirectory, {}, {}}),
      [environment, defaultInput = &p.defaultInput]() -> std::optional<PhoneMicrophoneStatus> {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return probePhoneMicrophone(environment, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(),
                                    defaultInput->latestAndRefresh());
      },
      // No iPhone Mirroring application exists on this system.
      [] { return std::optional<std::string>(); }, [] {}, versionLabel};
  p.controller = StatusMenuController::make(std::move(d));
  return built;
}

}  // namespace vantrel
