#pragma once
// What the desktop does for the status menu, on Qt: the clipboard, links
// through the desktop's link opener (xdg-open), the file manager through
// the desktop's URL handler, notifications
// over org.freedesktop.Notifications and alerts as message boxes. Alerts
// and notifications are also written to stdout as one line each, so a test
// (or a person at a terminal) sees them without a notification server.
//
// Include only from async code (pulls in asio's coroutine types).

#include <QObject>
#include <deque>
#include <functional>
#include <memory>

#include "agent/status/StatusServices.h"
#include "platform/apps/LinkOpener.h"

class QMessageBox;

namespace vantrel {

class MainExecutor;

class QtStatusDesktop final : public QObject, public StatusDesktop {
 public:
  // `main` and `childExits` (where the link openers' exits arrive) must
  // outlive this.
  QtStatusDesktop(MainExecutor& main, asio::io_context& childExits, std::function<void()> fullQuit,
                  QObject* parent = nullptr);
  ~QtStatusDesktop() override;

  void copyText(const std::string& text) override;
  void openURL(const std::string& url,
               std::function<void(bool success, std::optional<std::string> message)> completion) override;
  void revealFile(const std::string& path) override;
  void openFolder(const std::string& path) override;
  void notify(const std::string& title, const std::string& body, const std::string& identifier) override;
  void presentAlert(StatusAlert alert, std::function<void(int button)> answer) override;
  std::string applicationPath() const override;
  void fullQuit() override;

  // Chooses `button` of the oldest open alert (titled `title` when it is not
  // empty); false when there is none or it has no such button.
  bool answerOldestAlert(int button, const std::string& title = {});
  // The open alerts, oldest first: "title | message" a line.
  std::string describeAlerts() const;

 private:
  struct OpenAlert {
    QMessageBox* box;
    int buttons;
    std::string title;
    std::function<void(int)> answer;
  };
  void finishAlert(QMessageBox* box, int button);

  // Hands an opener's answer to the main actor while this desktop exists.
  struct MainRelay;

  std::function<void()> fullQuit_;
  std::deque<OpenAlert> alerts_;
  LinkOpener links_;
  std::shared_ptr<MainRelay> relay_;
};

}  // namespace vantrel
