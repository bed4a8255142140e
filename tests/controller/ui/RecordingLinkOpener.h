#pragma once
// A link opener that keeps the addresses the screens asked it to open.

#include <QUrl>
#include <string>
#include <vector>

#include "controller/ui/ScreenLinkOpener.h"

namespace vantrel::test {

class RecordingLinkOpener final : public ScreenLinkOpener {
 public:
  void open(const QUrl& url) override { opened.push_back(url.toString(QUrl::FullyEncoded).toStdString()); }
  std::vector<std::string> opened;
};

}  // namespace vantrel::test
