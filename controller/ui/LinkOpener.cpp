#include "controller/ui/LinkOpener.h"

#include <QDesktopServices>
#include <QUrl>

namespace vantrel {
namespace {

class DesktopLinkOpener final : public LinkOpener {
 public:
  void open(const QUrl& url) override { QDesktopServices::openUrl(url); }
};

std::shared_ptr<LinkOpener>& installed() {
  static std::shared_ptr<LinkOpener> opener = std::make_shared<DesktopLinkOpener>();
  return opener;
}

}  // namespace

LinkOpener& linkOpener() { return *installed(); }

std::shared_ptr<LinkOpener> installLinkOpener(std::shared_ptr<LinkOpener> opener) {
  if (!opener) opener = std::make_shared<DesktopLinkOpener>();
  std::swap(installed(), opener);
  return opener;
}

}  // namespace vantrel
