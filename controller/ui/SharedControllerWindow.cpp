#include "controller/ui/SharedControllerWindow.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickView>
#include <QSGRendererInterface>
#include <cstdio>

#include "controller/model/StatusLines.h"
#include "controller/model/VantrelAppModel.h"
#include "controller/screens/PhoneAudioControls.h"
#include "controller/ui/ControllerQml.h"
#include "core/concurrency/Runtimes.h"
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
                                          AppModelObject& appModel, PhoneAudioPanelObject& audioPanel) {
  options.appModel = &appModel;
  options.audioPanel = &audioPanel;
  options.localAddresses = environmentList(environment, "VANTREL_RTC_LOCAL_ADDRESSES");
  // VANTREL_CONTROLLER_REFUSED_CHANNELS=vantrel.input,... leaves those host
  // channels unused, so input takes the paths behind them.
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

SharedControllerWindow::SharedControllerWindow(Runtimes& runtimes, Sleeper& sleeper, EnvironmentLookup environment,
                                               std::shared_ptr<TokenStore> tokenStore,
                                               ControllerWindow::Options windowOptions)
    : assembly_(runtimes, sleeper, SystemClock::shared(), environment, {.tokenStore = std::move(tokenStore)}),
      object_(assembly_.model()),
      audioPanel_(PhoneAudioRecorderPanel::make(
          assembly_.model(),
          {.reader = runtimes.blocking().executor(), .mimeTypeForExtension = systemMimeTypeForExtension})),
      audioPanelObject_(audioPanel_, object_),
      window_(runtimes.main(), assembly_.model(),
              withEnvironment(std::move(windowOptions), environment, object_, audioPanelObject_)) {
  if (Runtimes* runtimes = window_.runtimes()) {
    model()->clipboard().controllerClipboard =
        std::shared_ptr<Clipboard>(makeX11Clipboard(runtimes->blockingQueue("vantrel.controller-clipboard")));
  }
  // The model's state as lines on stdout, for whoever drives the program.
  QObject::connect(
      &object_, &AppModelObject::propertyChanged,
      [model = assembly_.model().get(), lines = std::make_shared<ControllerStatusLines>()](const QString& key) {
        const auto printed = lines->linesFor(key.toStdString(), *model);
        for (const std::string& line : printed) std::printf("%s\n", line.c_str());
        if (!printed.empty()) std::fflush(stdout);
      });
}

SharedControllerWindow::~SharedControllerWindow() { model()->stopLocalNetworkDiscovery(); }

// The file the detail screen loads, compiled by the engine that loads it.
bool SharedControllerWindow::audioPanelLoaded() {
  const QString source = controllerViewSource(QStringLiteral("PhoneAudioControls.qml"));
  if (source.isEmpty()) return false;
  QQmlComponent panel(window_.view().engine(), QUrl(source));
  return panel.isReady();
}

}  // namespace vantrel
