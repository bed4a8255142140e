#include "controller/ui/ScreenLinkOpener.h"

#include <QUrl>

#include "core/concurrency/IoRuntime.h"
#include "platform/apps/LinkOpener.h"

namespace vantrel {
namespace {

// The desktop's opener, as the status menu starts it: the link as one
// argument, its exit awaited off the interface thread.
class DesktopLinkOpener final : public ScreenLinkOpener {
 public:
  bool open(const QUrl& url) override {
    static LinkOpener opener(IoRuntime::shared("vantrel-links", 1).context());
    return opener.open(url.toString(QUrl::FullyEncoded).toStdString(), [](const LinkOpenOutcome&) {});
  }
};

std::shared_ptr<ScreenLinkOpener>& installed() {
  static std::shared_ptr<ScreenLinkOpener> opener = std::make_shared<DesktopLinkOpener>();
  return opener;
}

}  // namespace

ScreenLinkOpener& linkOpener() { return *installed(); }

std::shared_ptr<ScreenLinkOpener> installLinkOpener(std::shared_ptr<ScreenLinkOpener> opener) {
  if (!opener) opener = std::make_shared<DesktopLinkOpener>();
  std::swap(installed(), opener);
  return opener;
}

}  // namespace vantrel
