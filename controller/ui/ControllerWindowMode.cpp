#include "controller/ui/ControllerWindowMode.h"

#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>

#include "controller/app/ControllerActionScript.h"
#include "controller/model/SupportRoutines.h"
#include "controller/screens/PhoneAudioControls.h"
#include "controller/ui/SharedControllerWindow.h"
#include "controller/viewer/NativeVideoReceiver.h"
#include "core/concurrency/Runtimes.h"
#include "core/concurrency/Tasks.h"
#include "core/localauth/LocalAuthorizationV2.h"
#include "core/util/LineText.h"
#include "core/util/Text.h"

namespace vantrel {
namespace {

int gQuitPipe[2] = {-1, -1};

void onTerminate(int) {
  const char byte = 1;
  (void)!write(gQuitPipe[1], &byte, 1);
}

// The actions VANTREL_CONTROLLER_ACTIONS names, one a line, run in order once
// a session is live; each reports the status line it left.
asio::awaitable<void> runActionFile(std::shared_ptr<VantrelAppModel> model,
                                    std::shared_ptr<PhoneAudioRecorderPanel> panel, std::string file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const bool known = co_await runScriptedAction(*model, *panel, line);
    std::printf("VANTREL_CONTROLLER_ACTION %s known=%s message=%s\n", escapedLineText(line).c_str(),
                known ? "yes" : "no", escapedLineText(model->lastMessage.peek().value_or("")).c_str());
    std::fflush(stdout);
  }
  std::printf("VANTREL_CONTROLLER_ACTIONS_DONE\n");
  std::fflush(stdout);
}

}  // namespace

int runControllerWindowMode(Runtimes& runtimes, const std::vector<std::string>& urls,
                            std::shared_ptr<TokenStore> tokenStore, QObject* updateBanners) {
  // Timers and the model's network work on the network runtime.
  AsioSleeper sleeper(runtimes.network().executor());
  // The session surface while a host's screen is in live control, its
  // native video answered and shown here.
  ControllerWindow::Options windowOptions;
  windowOptions.updateBanners = updateBanners;
  windowOptions.runtimes = &runtimes;
  struct PrintedVideoLine {
    std::string key;
    std::int64_t frames = -1;
    std::chrono::steady_clock::time_point at;
  } lastVideo;
  windowOptions.onReceiverState = [&lastVideo](const MacDesktopNativeVideoReceiverState& state) {
    const std::int64_t frames = state.stats ? state.stats->renderedFrames : 0;
    // Frame counts move every report: a line per status, per 100 frames, and
    // every 2 s while frames come.
    std::string key = state.status + (state.isVideoActive ? "1" : "0") + std::to_string(frames / 100);
    const auto now = std::chrono::steady_clock::now();
    if (key == lastVideo.key && (frames == lastVideo.frames || now - lastVideo.at < std::chrono::seconds(2))) return;
    lastVideo = {std::move(key), frames, now};
    std::printf("VANTREL_CONTROLLER_VIDEO status=%s active=%s frames=%lld\n", escapedLineText(state.status).c_str(),
                state.isVideoActive ? "yes" : "no", static_cast<long long>(frames));
    std::fflush(stdout);
  };
  SharedControllerWindow controller(runtimes, sleeper, processEnvironment(), std::move(tokenStore),
                                    std::move(windowOptions));
  const auto& model = controller.model();
  AppModelObject& object = controller.object();
  ControllerWindow& window = controller.window();
  std::printf("VANTREL_CONTROLLER_AUDIO_PANEL %s\n", controller.audioPanelLoaded() ? "shown" : "unavailable");
  controller.showWindowAndActivate();
  std::printf("VANTREL_CONTROLLER_WINDOW_SHOWN\n");
  std::fflush(stdout);

  const std::string actionFile = processEnvironment()("VANTREL_CONTROLLER_ACTIONS").value_or("");
  bool actionsStarted = false;
  // VANTREL_CONTROLLER_CONNECT names a host to open a session with as soon
  // as it is found; the window's screens take this over.
  const std::string connectTo = processEnvironment()("VANTREL_CONTROLLER_CONNECT").value_or("");
  bool connectRequested = false;
  QPointer<ControllerWindow> shownWindow(&window);
  // The context of the connections to the window's model, declared after
  // everything they read: it goes first and takes them with it, before the
  // window's own teardown (discovery stopping empties the host list) can
  // reach them.
  QObject connections;
  QObject::connect(&object, &AppModelObject::propertyChanged, &connections, [&](const QString& key) {
    if (key == QStringLiteral("localNetworkMacs")) {
      if (!connectTo.empty() && !connectRequested) {
        // Started as the detail screen's Start starts one, remote screen
        // included.
        connectRequested = object.startSessionWith(QString::fromStdString(connectTo), [shownWindow] {
          if (shownWindow) shownWindow->presentFullScreen(true);
        });
        // VANTREL_CONTROLLER_READINESS=1 also reports how each route to it stands.
        if (connectRequested && environmentFlag("VANTREL_CONTROLLER_READINESS", processEnvironment(), false)) {
          object.runTravelReadinessCheck();
        }
      }
    }
    if (key == QStringLiteral("activeSession")) {
      if (!actionFile.empty() && !actionsStarted && model->isSessionLive()) {
        actionsStarted = true;
        model->spawn(runActionFile(model, controller.audioPanel(), actionFile));
      }
    }
  });

  if (pipe2(gQuitPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    std::signal(SIGTERM, onTerminate);
    std::signal(SIGINT, onTerminate);
  }
  QSocketNotifier quit(gQuitPipe[0], QSocketNotifier::Read);
  QObject::connect(&quit, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });

  model->bootstrap();
  for (const auto& url : urls) window.openLink(url);
  std::printf("VANTREL_CONTROLLER_READY discovery=%s routes=%zu\n",
              model->discovery().localNetworkDiscoveryEnabled.peek() ? "on" : "off",
              model->routes().directInternetMacs.peek().size());
  const int code = QCoreApplication::exec();
  std::printf("VANTREL_STOP mode=controller-window\n");
  // Nothing queued runs once the window and its model start to go.
  runtimes.shutdown();
  return code;
}

}  // namespace vantrel
