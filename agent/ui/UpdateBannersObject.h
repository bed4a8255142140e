#pragma once
// The controller window's update banners as QML reads them: what the banner
// area shows, its one button, and the modal alert the banners await until the
// user dismisses it. The check runs while the window's content is shown and
// stops when it goes. Main thread only.

#include <QColor>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "agent/status/UpdateBanner.h"
#include "core/concurrency/Tasks.h"

namespace vantrel {

class MainExecutor;

class UpdateBannersObject final : public QObject {
  Q_OBJECT
  // "none", "recovery" or "update".
  Q_PROPERTY(QString kind READ kind NOTIFY changed)
  Q_PROPERTY(QString identifier READ identifier NOTIFY changed)
  Q_PROPERTY(QString buttonIcon READ buttonIcon NOTIFY changed)
  Q_PROPERTY(QString buttonText READ buttonText NOTIFY changed)
  Q_PROPERTY(QString buttonHelp READ buttonHelp NOTIFY changed)
  Q_PROPERTY(QString buttonIdentifier READ buttonIdentifier NOTIFY changed)
  Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)
  Q_PROPERTY(bool hasText READ hasText NOTIFY changed)
  Q_PROPERTY(QString text READ text NOTIFY changed)
  Q_PROPERTY(QColor buttonFill READ buttonFill NOTIFY changed)
  Q_PROPERTY(double textOpacity READ textOpacity NOTIFY changed)
  Q_PROPERTY(int textLines READ textLines NOTIFY changed)
  // The alert at the front of the queue, while one waits to be dismissed.
  Q_PROPERTY(bool alertPresented READ alertPresented NOTIFY alertChanged)
  Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertChanged)
  Q_PROPERTY(QString alertInformativeText READ alertInformativeText NOTIFY alertChanged)

 public:
  struct Dependencies {
    MacAgentManualDeliveryCoordinating& coordinator;
    // The status menu's, so the two never undo each other's newer answer.
    MacAgentControllerUpdateRecoveryState& recoveryState;
    ManualRecoveryTexts texts;
    std::string homeDirectory;
    // Where the buttons' addresses go: in the program, the controller
    // window's link opener (its screens' links go there too).
    std::function<bool(const std::string& url)> openExternalURL;
  };

  UpdateBannersObject(MainExecutor& main, Dependencies dependencies, QObject* parent = nullptr);
  ~UpdateBannersObject() override;

  QString kind() const;
  QString identifier() const;
  QString buttonIcon() const;
  QString buttonText() const;
  QString buttonHelp() const;
  QString buttonIdentifier() const;
  bool buttonEnabled() const { return view_.buttonEnabled; }
  bool hasText() const { return view_.text.has_value(); }
  QString text() const;
  QColor buttonFill() const;
  double textOpacity() const { return view_.textOpacity; }
  int textLines() const { return view_.textLines; }
  bool alertPresented() const { return !alerts_.empty(); }
  QString alertMessage() const;
  QString alertInformativeText() const;

  // The shown banner's button: the download of the offered release, or the
  // update log. The press does not wait for what it starts.
  Q_INVOKABLE void pressButton();
  // The window's content appeared (the quiet check starts) or went (a check
  // still running is cancelled).
  Q_INVOKABLE void contentShown();
  Q_INVOKABLE void contentHidden();
  // The user dismissed the front alert.
  Q_INVOKABLE void dismissAlert();

  MacAgentControllerUpdateBanners& banners() { return *banners_; }

 Q_SIGNALS:
  void changed();
  void alertChanged();

 private:
  struct Alert {
    std::string message;
    std::string informativeText;
    std::function<void()> dismissed;
  };
  void refresh();
  void spawn(asio::awaitable<void> task, TaskGroup& group);

  MainExecutor& main_;
  // Shared: a task still running holds them (see ownedTask).
  std::shared_ptr<MacAgentControllerUpdateBanners> banners_;
  UpdateBannerView view_;
  std::deque<Alert> alerts_;
  // The check lives as long as the content shows; the buttons' work as long
  // as the banners.
  std::unique_ptr<TaskGroup> checks_;
  TaskGroup actions_;
};

}  // namespace vantrel
