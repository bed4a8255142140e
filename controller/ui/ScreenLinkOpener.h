#pragma once
// Where the screens' web links and mail links go: the desktop's browser and
// mail program, or whatever a test installs to record them.

#include <QObject>
#include <QString>
#include <memory>
#include <string>

class QUrl;

namespace asio {
class io_context;
}

namespace vantrel {

// Links the desktop could not open, told on the interface thread so that a
// screen can say so: otherwise a click on a link would do nothing at all.
class LinkFailures : public QObject {
  Q_OBJECT
 public:
  static LinkFailures& shared();
  // From any thread: why, and the address that was not opened.
  void report(const QString& message, const std::string& address);

 Q_SIGNALS:
  void failed(const QString& message, const QString& address);

 private:
  LinkFailures();
};

class ScreenLinkOpener {
 public:
  virtual ~ScreenLinkOpener() = default;
  // False when the address could not be handed on.
  virtual bool open(const QUrl& url) = 0;
};

// The opener in use: the one the process installed (the desktop's), else one
// that refuses every link.
ScreenLinkOpener& linkOpener();
// The desktop's browser and mail program, each link's opener process
// followed on `childExits` (the blocking-work runtime's).
std::shared_ptr<ScreenLinkOpener> makeDesktopLinkOpener(asio::io_context& childExits);
// Installs `opener` (null: the refusing one) and returns the one before.
std::shared_ptr<ScreenLinkOpener> installLinkOpener(std::shared_ptr<ScreenLinkOpener> opener);
// `url` through the opener in use; false when it is not an absolute address
// or could not be handed on.
bool openLinkAddress(const std::string& url);

}  // namespace vantrel
