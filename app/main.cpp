// The vantrel executable: one program that is the host agent, or one of its
// helper modes, depending on the command line.
#include <malloc.h>
#ifdef VANTREL_JEMALLOC
#include <jemalloc/jemalloc.h>
#endif
#include <QApplication>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "agent/app/LaunchModes.h"
#include "agent/app/LiveUpdateDelivery.h"
#include "agent/status/UpdateDelivery.h"
#include "agent/storage/MacAgentTokenStoreFactory.h"
#include "agent/ui/DisplayLossExit.h"
#include "agent/ui/QtMainExecutor.h"
#include "agent/ui/SingleInstance.h"
#include "agent/ui/UpdateBannersObject.h"
#include "agent/update/InstallerConfiguration.h"
#include "agent/update/UpdateHelperModes.h"
#include "app/AgentApplication.h"
#include "controller/ui/ControllerRenderMode.h"
#include "controller/ui/ControllerWindowMode.h"
#include "controller/ui/ScreenLinkOpener.h"
#include "core/concurrency/Runtimes.h"
#include "core/storage/FileTokenStore.h"
#include "core/util/Environment.h"
#include "platform/defaults/FileSettingsStore.h"
#include "platform/rtc/PeerConnection.h"
#include "platform/x11/GraphicsDrivers.h"

#ifndef VANTREL_VERSION
#define VANTREL_VERSION "0.1.0"
#endif

namespace {

using vantrel::LaunchModeKind;

constexpr int kMallocArenas = 2;
// What the allocator holds free after a burst goes back this often.
constexpr std::chrono::seconds kMallocTrimInterval{30};

// Gives back to the system the memory the allocator holds free. jemalloc
// returns unused pages only as later allocations pass through its arenas,
// so an agent that goes quiet after a burst would keep them all; glibc keeps
// the free top of its heaps.
void releaseFreeMemory() {
#ifdef VANTREL_JEMALLOC
  static_assert(MALLCTL_ARENAS_ALL == 4096);
  mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
#else
  malloc_trim(0);
#endif
}

// The controller window's switch "Allow other devices to connect", which the
// host side reads too.
constexpr std::string_view kAcceptIncomingConnectionsKey = "vantrel.acceptIncomingConnections";

// VANTREL_FORCE_INCOMING_OFF=1 turns that switch off before the controller
// window opens; any other value leaves it alone.
void forceIncomingConnectionsOffIfAsked() {
  const char* value = std::getenv("VANTREL_FORCE_INCOMING_OFF");
  if (value == nullptr || std::string_view(value) != "1") return;
  auto settings = vantrel::FileSettingsStore::openDefault();
  std::string problem;
  if (!settings) {
    problem = settings.error().message;
  } else if (auto written = (*settings)->setBool(kAcceptIncomingConnectionsKey, false); !written) {
    problem = written.error().message;
  }
  if (!problem.empty())
    std::fprintf(stderr, "vantrel: incoming connections could not be turned off: %s\n", problem.c_str());
}

// Without any display the agent still serves its local API; Qt then draws
// nowhere instead of refusing to start.
void chooseHeadlessPlatformWhenNoDisplay() {
  auto present = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  if (present("QT_QPA_PLATFORM") || present("DISPLAY") || present("WAYLAND_DISPLAY")) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::printf("VANTREL_DISPLAY none; running without a screen\n");
}

// The standalone controller window's update offer: its own live checker,
// coordinator and gate, as the status menu's window has, its work on the
// blocking-work runtime (shut down before these go).
struct StandaloneUpdateBanners {
  std::shared_ptr<vantrel::MacAgentManualDeliveryCoordinating> delivery;
  vantrel::MacAgentControllerUpdateRecoveryState recoveryState;
  std::unique_ptr<vantrel::UpdateBannersObject> banners;

  StandaloneUpdateBanners(vantrel::Runtimes& runtimes, const vantrel::EnvironmentLookup& environment,
                          const std::string& home)
      : delivery(vantrel::makeLiveManualDelivery(environment, runtimes.network(), runtimes.blocking().executor())) {
    vantrel::MainExecutor& main = runtimes.main();
    const auto configuration = vantrel::MacAgentUpdateInstaller::Configuration::standard(environment);
    banners = std::make_unique<vantrel::UpdateBannersObject>(
        main, vantrel::UpdateBannersObject::Dependencies{*delivery, recoveryState,
                                                         vantrel::displayedRecoveryTexts(configuration.logPath, home),
                                                         home, vantrel::openLinkAddress});
  }
};

// The controller side inside the shipped program: its window, or with a
// `renderPath` its root view drawn into that PNG, offscreen whatever the
// display (a failed render still ends with status 0).
int runController(int argc, char** argv, const std::vector<std::string>& arguments,
                  const std::optional<std::string>& renderPath) {
  if (renderPath) {
    vantrel::chooseOffscreenRendering();
  } else {
    chooseHeadlessPlatformWhenNoDisplay();
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Before any thread starts: a few arenas instead of one per thread, so
  // memory freed after a burst of connections can go back to the system.
  mallopt(M_ARENA_MAX, kMallocArenas);
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vantrel"));
  vantrel::endProcessWhenDisplayGoes();
  vantrel::QtMainExecutor main;
  // The controller keeps its identity and codes where the agent keeps its
  // own; without a Secret Service the keyring alone would refuse every read.
  const char* home = std::getenv("HOME");
  auto store = vantrel::MacAgentTokenStoreFactory::makeTokenStore(
      vantrel::MacAgentTokenStoreFactory::processEnvironment(), home ? home : "/");
  if (!store) {
    std::fprintf(stderr, "vantrel: the token store could not be opened: %s\n", store.error().description().c_str());
    if (!renderPath) return 1;
    std::printf("RENDER_FAILED\n");
    return 0;
  }
  int status = 0;
  vantrel::Runtimes runtimes(main);
  if (renderPath) {
    status = vantrel::runControllerRenderMode(runtimes, *renderPath, std::move(*store));
  } else {
    vantrel::installLinkOpener(vantrel::makeDesktopLinkOpener(runtimes.blocking().context()));
    StandaloneUpdateBanners updates(runtimes, vantrel::processEnvironment(), home ? home : "/");
    status = vantrel::runControllerWindowMode(runtimes, vantrel::urlArguments(arguments), std::move(*store),
                                              updates.banners.get());
    // What is still queued may refer to the banners and the window.
    runtimes.shutdown();
    vantrel::installLinkOpener(nullptr);
  }
  vantrel::keepGraphicsDriversLoaded();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything uses OpenSSL: streaming threads still leaving as the
  // process exits free their own OpenSSL state.
  vantrel::rtc::keepOpenSSLThreadStateUntilExit();
  std::vector<std::string> arguments(argv, argv + argc);
  // The update helpers come first and see the arguments without the program path.
  if (auto status = vantrel::runUpdateHelperMode({arguments.begin() + (argc > 0 ? 1 : 0), arguments.end()},
                                                 vantrel::processEnvironment())) {
    return *status;
  }
  if (arguments.size() > 1 && arguments[1] == "--version") {
    std::printf("vantrel %s\n", VANTREL_VERSION);
    return 0;
  }
  // A peer, a child or the display server gone mid-write fails that write
  // with EPIPE; the default would end the whole process without a word.
  // Children get the default back (ChildProcess resets it).
  ::signal(SIGPIPE, SIG_IGN);
  vantrel::LaunchMode mode = vantrel::selectLaunchMode(arguments);
  if (mode.kind == LaunchModeKind::controllerWindow) {
    forceIncomingConnectionsOffIfAsked();
    return runController(argc, argv, arguments, std::nullopt);
  }
  if (auto status = vantrel::runCodexSummaryLaunchMode(mode)) return *status;
  if (mode.kind == LaunchModeKind::renderControllerPNG) return runController(argc, argv, arguments, mode.argument);
  // The update helpers ran first (runUpdateHelperMode).
  if (mode.kind != LaunchModeKind::hostAgent) return 1;

  chooseHeadlessPlatformWhenNoDisplay();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Before any thread starts: a few arenas instead of one per thread, so
  // memory freed after a burst of connections can go back to the system.
  mallopt(M_ARENA_MAX, kMallocArenas);
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vantrel"));
  vantrel::endProcessWhenDisplayGoes();

  // One agent per user: a later launch hands its URLs over and ends.
  std::vector<std::string> urls = vantrel::urlArguments(arguments);
  const char* home = std::getenv("HOME");
  std::string socketPath = (vantrel::VantrelOwnerCredentialPaths::dataHomeDirectory(
                                home ? home : "/", vantrel::VantrelOwnerCredentialPaths::processXDGDataHome()) /
                            "Vantrel" / "agent.sock")
                               .string();
  vantrel::SingleInstance instance(socketPath);
  if (instance.forwardToRunningInstance(urls)) {
    std::printf("VANTREL_FORWARDED %zu to the running agent\n", urls.size());
    return 0;
  }

  vantrel::AgentApplication agent(arguments, vantrel::processEnvironment());
  // A later launch without links is the user opening the agent again.
  if (!instance.listen([&agent](const std::vector<std::string>& forwarded) {
        if (forwarded.empty()) {
          agent.applicationShouldHandleReopen();
        } else {
          agent.openURLs(forwarded);
        }
      })) {
    std::fprintf(stderr, "vantrel: cannot listen on %s; later launches will start a second agent\n",
                 socketPath.c_str());
  }
  QTimer trim;
  QObject::connect(&trim, &QTimer::timeout, [] { releaseFreeMemory(); });
  trim.start(kMallocTrimInterval);
  QTimer::singleShot(0, &agent, [&agent, urls] {
    agent.applicationDidFinishLaunching();
    std::printf("VANTREL_START version=%s mode=host-agent\n", VANTREL_VERSION);
    agent.openURLs(urls);
  });
  const int status = application.exec();
  // The windows close after this; the display and its driver with the
  // application.
  vantrel::keepGraphicsDriversLoaded();
  return status;
}
