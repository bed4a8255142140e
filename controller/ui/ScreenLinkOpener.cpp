#include "controller/ui/ScreenLinkOpener.h"

#include <QCoreApplication>
#include <QUrl>
#include <optional>
#include <string>

#include "platform/apps/LinkOpener.h"

namespace vantrel {
namespace {

// The address goes apart from the message: a sign-in link runs to many
// lines, and the person needs it whole to copy, not read.
QString linkFailureMessage(const std::optional<std::string>& reason) {
  std::string text = "The desktop could not open the link";
  if (reason) text += " (" + *reason + ")";
  return QString::fromStdString(text + ". Copy it and open it in a browser or mail program yourself.");
}

// The desktop's opener, as the status menu starts it: the link as one
// argument, its exit awaited off the interface thread.
class DesktopLinkOpener final : public ScreenLinkOpener {
 public:
  explicit DesktopLinkOpener(asio::io_context& childExits) : opener_(childExits) {}

  bool open(const QUrl& url) override {
    LinkFailures& failures = LinkFailures::shared();
    const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
    const bool started = opener_.open(address, [&failures, address](const LinkOpenOutcome& outcome) {
      if (!outcome.opened) failures.report(linkFailureMessage(linkOpenFailureReason(outcome)), address);
    });
    if (!started) failures.report(linkFailureMessage(std::nullopt), address);
    return started;
  }

 private:
  LinkOpener opener_;
};

// Until the process installs the desktop's: nothing is handed on, and the
// screen says so.
class NoLinkOpener final : public ScreenLinkOpener {
 public:
  bool open(const QUrl& url) override {
    LinkFailures::shared().report(linkFailureMessage(std::nullopt), url.toString(QUrl::FullyEncoded).toStdString());
    return false;
  }
};

std::shared_ptr<ScreenLinkOpener>& installed() {
  static std::shared_ptr<ScreenLinkOpener> opener = std::make_shared<NoLinkOpener>();
  return opener;
}

}  // namespace

LinkFailures::LinkFailures() {
  // Reports arrive from the opener's thread; they are told on the
  // interface's.
  if (QCoreApplication* application = QCoreApplication::instance()) moveToThread(application->thread());
}

LinkFailures& LinkFailures::shared() {
  static LinkFailures* failures = new LinkFailures();
  return *failures;
}

void LinkFailures::report(const QString& message, const std::string& address) {
  QMetaObject::invokeMethod(
      this, [this, message, link = QString::fromStdString(address)] { Q_EMIT failed(message, link); },
      Qt::QueuedConnection);
}

ScreenLinkOpener& linkOpener() { return *installed(); }

std::shared_ptr<ScreenLinkOpener> makeDesktopLinkOpener(asio::io_context& childExits) {
  return std::make_shared<DesktopLinkOpener>(childExits);
}

std::shared_ptr<ScreenLinkOpener> installLinkOpener(std::shared_ptr<ScreenLinkOpener> opener) {
  if (!opener) opener = std::make_shared<NoLinkOpener>();
  std::swap(installed(), opener);
  return opener;
}

bool openLinkAddress(const std::string& url) {
  const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
  if (!address.isValid() || address.isRelative()) return false;
  return linkOpener().open(address);
}

}  // namespace vantrel
