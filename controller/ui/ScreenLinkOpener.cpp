#include "controller/ui/ScreenLinkOpener.h"

#include <QDesktopServices>
#include <QUrl>

namespace vantrel {
namespace {

class DesktopLinkOpener final : public ScreenLinkOpener {
 public:
  bool open(const QUrl& url) override { return QDesktopServices::openUrl(url); }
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
