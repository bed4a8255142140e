#include "agent/ui/QtStatusDesktop.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/ui/QtText.h"
#include "core/concurrency/MainExecutor.h"

namespace vantrel {

namespace {

void sayLine(const std::string& kind, const std::string& first, const std::string& second) {
  std::string line = kind + " " + first + " | " + second;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

struct QtStatusDesktop::MainRelay {
  std::mutex mutex;
  MainExecutor* main;
  void post(MainExecutor::Task task) {
    std::lock_guard lock(mutex);
    if (main) main->post(std::move(task));
  }
};

QtStatusDesktop::QtStatusDesktop(MainExecutor& main, asio::io_context& childExits, std::function<void()> fullQuit,
                                 QObject* parent)
    : QObject(parent), fullQuit_(std::move(fullQuit)), links_(childExits), relay_(std::make_shared<MainRelay>()) {
  relay_->main = &main;
}

QtStatusDesktop::~QtStatusDesktop() {
  {
    // An opener that settles later has no one to tell.
    std::lock_guard lock(relay_->mutex);
    relay_->main = nullptr;
  }
  for (OpenAlert& open : alerts_) delete open.box;
}

void QtStatusDesktop::copyText(const std::string& value) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(qtText(value));
}

void QtStatusDesktop::openURL(const std::string& url,
                              std::function<void(bool success, std::optional<std::string> message)> completion) {
  auto answer = std::make_shared<std::function<void(bool, std::optional<std::string>)>>(std::move(completion));
  const bool started = links_.open(url, [relay = relay_, answer](const LinkOpenOutcome& outcome) {
    relay->post([answer, opened = outcome.opened, reason = linkOpenFailureReason(outcome)] {
      if (*answer) (*answer)(opened, reason);
    });
  });
  if (!started) {
    relay_->post([answer] {
      if (*answer) (*answer)(false, std::string("No application could open the link."));
    });
  }
}

void QtStatusDesktop::revealFile(const std::string& path) {
  // File managers differ in how they select a file; its folder opens.
  openFolder(QFileInfo(qtText(path)).absolutePath().toStdString());
}

void QtStatusDesktop::openFolder(const std::string& path) {
  // Without a file manager the click would otherwise do nothing at all: the
  // person is told where the folder is instead.
  const std::string url = QUrl::fromLocalFile(qtText(path)).toString(QUrl::FullyEncoded).toStdString();
  openURL(url, [self = QPointer<QtStatusDesktop>(this), path](bool opened, const std::optional<std::string>&) {
    if (opened || !self) return;
    self->presentAlert({"Vantrel could not open the folder.",
                        "No application could open " + path + ". Open it in a file manager or a terminal."},
                       [](int) {});
  });
}

void QtStatusDesktop::notify(const std::string& title, const std::string& body, const std::string& identifier) {
  sayLine("VANTREL_NOTIFICATION", title, body);
  QDBusMessage message = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("x-vantrel-id"), qtText(identifier));
  message << QStringLiteral("Vantrel") << quint32(0) << QString() << qtText(title) << qtText(body) << QStringList()
          << hints << qint32(-1);
  // Without a session bus or a notification server the line above remains.
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) bus.asyncCall(message);
}

void QtStatusDesktop::presentAlert(StatusAlert alert, std::function<void(int button)> answer) {
  sayLine("VANTREL_ALERT", alert.title, alert.message);
  auto* box =
      new QMessageBox(alert.style == StatusAlert::Style::warning ? QMessageBox::Warning : QMessageBox::Information,
                      qtText(alert.title), qtText(alert.message));
  box->setAttribute(Qt::WA_DeleteOnClose, false);
  if (!alert.takesFocus) box->setAttribute(Qt::WA_ShowWithoutActivating);
  if (alert.buttons.empty()) alert.buttons.push_back("OK");
  auto buttons = std::make_shared<std::vector<QAbstractButton*>>();
  for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
    const auto role = (i == 0 && alert.destructiveFirst) ? QMessageBox::DestructiveRole
                      : i == 0                           ? QMessageBox::AcceptRole
                                                         : QMessageBox::RejectRole;
    QPushButton* button = box->addButton(qtText(alert.buttons[i]), role);
    button->setProperty("vantrelIndex", static_cast<int>(i));
    buttons->push_back(button);
  }
  // Closed without a button, it counts as the last one (the cancel of a
  // two-button alert, the only button of a notice).
  connect(box, &QDialog::finished, this, [this, box, buttons] {
    int index = static_cast<int>(buttons->size()) - 1;
    for (std::size_t i = 0; i < buttons->size(); ++i) {
      if ((*buttons)[i] == box->clickedButton()) index = static_cast<int>(i);
    }
    finishAlert(box, index);
  });
  alerts_.push_back({box, static_cast<int>(alert.buttons.size()), alert.title, std::move(answer)});
  if (alert.takesFocus) {
    box->open();
  } else {
    // A modal box is activated whatever it asks; this one takes the
    // keyboard only when the owner clicks it.
    box->setWindowModality(Qt::NonModal);
    box->show();
  }
}

void QtStatusDesktop::finishAlert(QMessageBox* box, int button) {
  for (auto it = alerts_.begin(); it != alerts_.end(); ++it) {
    if (it->box != box) continue;
    auto answer = std::move(it->answer);
    alerts_.erase(it);
    box->hide();
    box->deleteLater();
    if (answer) answer(button);
    return;
  }
}

bool QtStatusDesktop::answerOldestAlert(int button, const std::string& title) {
  auto oldest = std::find_if(alerts_.begin(), alerts_.end(),
                             [&](const OpenAlert& open) { return title.empty() || open.title == title; });
  if (oldest == alerts_.end() || button < 0 || button >= oldest->buttons) return false;
  QMessageBox* box = oldest->box;
  const auto chosen = box->buttons();
  // The box's own button order follows roles; click ours by its text.
  for (QAbstractButton* candidate : chosen) {
    if (candidate->property("vantrelIndex").toInt() == button) {
      candidate->click();
      return true;
    }
  }
  finishAlert(box, button);
  return true;
}

std::string QtStatusDesktop::describeAlerts() const {
  std::string rows;
  for (const OpenAlert& open : alerts_) {
    std::string row = open.title + " | " + open.box->text().toStdString();
    std::replace(row.begin(), row.end(), '\n', ' ');
    rows += row + "\n";
  }
  return rows;
}

std::string QtStatusDesktop::applicationPath() const { return QCoreApplication::applicationFilePath().toStdString(); }

void QtStatusDesktop::fullQuit() {
  if (fullQuit_) fullQuit_();
}

}  // namespace vantrel
