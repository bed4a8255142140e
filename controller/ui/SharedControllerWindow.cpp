#include "controller/ui/SharedControllerWindow.h"

#include <QGuiApplication>
#include <QQmlContext>
#include <QSGRendererInterface>

#include "controller/screens/PhoneAudioControls.h"
#include "core/util/Text.h"
#include "platform/x11/Clipboard.h"

namespace vantrel {
namespace {

// A comma-separated list, entries trimmed, empty ones left out.
std::vector<std::string> environmentList(const EnvironmentLookup& environment, const char* name) {
  const std::string text = environment(name).value_or("");
  std::vector<std::string> list;
  for (auto entry : splitKeepingEmpty(text, ',')) {
    entry = trimmedWhitespaceAndNewlines(entry);
    if (!entry.empty()) list.emplace_back(entry);
  }
  return list;
}

ControllerWindow::Options withEnvironment(ControllerWindow::Options options, const EnvironmentLookup& environment,
                                          AppModelObject& appModel) {
  options.appModel = &appModel;
  options.localAddresses = environmentList(environment, "VANTREL_RTC_LOCAL_ADDRESSES");
  // VANTREL_CONTROLLER_REFUSED_CHANNELS=vantrel.input,... closes those host
  // channels, so input takes the paths behind them.
  options.refusedChannelLabels = environmentList(environment, "VANTREL_CONTROLLER_REFUSED_CHANNELS");
  return options;
}

}  // namespace

SharedControllerWindow::Renderer::Renderer() {
  // Without a screen there is no GPU to draw with.
  if (QGuiApplication::platformName() == QStringLiteral("offscreen") &&
      QQuickWindow::graphicsApi() != QSGRendererInterface::Software) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  }
}

SharedControllerWindow::SharedControllerWindow(MainExecutor& main, Sleeper& sleeper, asio::io_context& blocking,
                                               EnvironmentLookup environment, std::shared_ptr<TokenStore> tokenStore,
                                               ControllerWindow::Options windowOptions)
    : assembly_(main, sleeper, SystemClock::shared(), environment,
                {.tokenStore = std::move(tokenStore), .childExits = &blocking}),
      object_(assembly_.model()),
      audioPanel_(PhoneAudioRecorderPanel::make(
          assembly_.model(), {.reader = blocking.get_executor(), .mimeTypeForExtension = systemMimeTypeForExtension})),
      audioPanelObject_(audioPanel_, object_),
      window_(main, assembly_.model(), withEnvironment(std::move(windowOptions), environment, object_)) {
  model()->controllerClipboard = std::shared_ptr<Clipboard>(makeX11Clipboard());
  // The audio upload panel until the window's screens show it among theirs.
  audioView_.setTitle(QStringLiteral("Controller Audio"));
  audioView_.setResizeMode(QQuickView::SizeRootObjectToView);
  audioView_.rootContext()->setContextProperty(QStringLiteral("panel"), &audioPanelObject_);
  audioView_.setSource(QUrl(QStringLiteral("qrc:/vantrel/controller/qml/PhoneAudioControls.qml")));
}

SharedControllerWindow::~SharedControllerWindow() { model()->stopLocalNetworkDiscovery(); }

void SharedControllerWindow::showWindowAndActivate() {
  if (audioPanelLoaded()) {
    if (audioView_.windowStates().testFlag(Qt::WindowMinimized)) audioView_.setWindowStates(Qt::WindowNoState);
    audioView_.show();
  }
  window_.showWindowAndActivate();
}

}  // namespace vantrel
