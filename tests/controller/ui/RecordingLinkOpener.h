#pragma once
// A link opener that keeps the addresses the screens asked it to open.

#include <QUrl>
#include <string>
#include <vector>

#include "controller/ui/ScreenLinkOpener.h"

namespace vantrel::test {

class RecordingLinkOpener final : public ScreenLinkOpener {
 public:
  bool open(const QUrl& url) override {
    opened.push_back(url.toString(QUrl::FullyEncoded).toStdString());
    return opens;
  }
  std::vector<std::string> opened;
  // False: as a desktop with nothing to open the address with.
  bool opens = true;
};

}  // namespace vantrel::test
