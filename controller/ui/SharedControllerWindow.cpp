#include "controller/ui/SharedControllerWindow.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickView>
#include <QSGRendererInterface>
#include <cstdio>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/PhoneAudioControls.h"
#include "controller/ui/ControllerQml.h"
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
  // VANTREL_CONTROLLER_REFUSED_CHANNELS=vantrel.input,... closes those host
  // channels, so input takes the paths behind them.
  options.refusedChannelLabels = environmentList(environment, "VANTREL_CONTROLLER_REFUSED_CHANNELS");
  return options;
}

// The window's state as lines on stdout, for whoever drives the program:
// hosts found, the session, the status line, the video, commands, the
// security audit, readiness and the account.
void reportStatus(const QString& key, VantrelAppModel& model) {
  if (key == QStringLiteral("localNetworkMacs")) {
    const auto& macs = model.localNetworkMacs.peek();
    std::printf("VANTREL_CONTROLLER_MACS count=%zu\n", macs.size());
    for (const auto& mac : macs) {
      std::printf("VANTREL_CONTROLLER_MAC id=%s name=%s base=%s proof=%s v2=%s\n", mac.device.id.c_str(),
                  mac.device.name.c_str(), mac.baseURL.c_str(), std::string(rawValue(mac.legacyProofState)).c_str(),
                  mac.localAuthorizationV2URL.value_or("-").c_str());
    }
  } else if (key == QStringLiteral("activeSession")) {
    const auto& session = model.activeSession.peek();
    std::printf("VANTREL_CONTROLLER_SESSION id=%s status=%s\n", session ? session->id.c_str() : "-",
                session ? session->status.c_str() : "none");
  } else if (key == QStringLiteral("macControllerNativeVideoActive")) {
    std::printf("VANTREL_CONTROLLER_NATIVE_VIDEO active=%s\n",
                model.macControllerNativeVideoActive.peek() ? "yes" : "no");
  } else if (key == QStringLiteral("lastCommandStatus")) {
    std::printf("VANTREL_CONTROLLER_COMMAND status=%s\n", model.lastCommandStatus.peek().value_or("-").c_str());
  } else if (key == QStringLiteral("lastMessage")) {
    std::printf("VANTREL_CONTROLLER_MESSAGE %s\n", model.lastMessage.peek().value_or("").c_str());
  } else if (key == QStringLiteral("travelReadinessReport")) {
    if (const auto& report = model.travelReadinessReport.peek()) {
      std::printf("VANTREL_CONTROLLER_READINESS title=%s\n", report->title.c_str());
      for (const auto& check : report->checks) {
        std::printf("VANTREL_CONTROLLER_READINESS_ROW %s=%s\n", check.title.c_str(),
                    std::string(rawValue(check.status)).c_str());
      }
    }
  } else if (key == QStringLiteral("securityAuditResponse")) {
    if (const auto& audit = model.securityAuditResponse.peek()) {
      std::printf("VANTREL_CONTROLLER_SECURITY events=%zu blocks=%zu\n", audit->events.size(), audit->blocks.size());
    }
  } else if (key == QStringLiteral("accountConnectionState")) {
    std::printf("VANTREL_CONTROLLER_ACCOUNT %s\n", model.accountStatusText().c_str());
  } else {
    return;
  }
  std::fflush(stdout);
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
      window_(main, assembly_.model(),
              withEnvironment(std::move(windowOptions), environment, object_, audioPanelObject_)) {
  model()->controllerClipboard = std::shared_ptr<Clipboard>(makeX11Clipboard());
  QObject::connect(&object_, &AppModelObject::propertyChanged,
                   [model = assembly_.model().get()](const QString& key) { reportStatus(key, *model); });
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
