#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/phone/PhoneMirroring.h"

namespace vantrel {

// Paths it is told exist, a fixed answer to open, and every open asked for.
class FakePhoneMirroringApp final : public PhoneMirroringApp {
 public:
  bool exists(const std::string& path) const override;
  bool open(const std::string& path) override;

  void setExisting(std::set<std::string> paths);
  void setOpenAnswer(bool answer);
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex lock_;
  std::set<std::string> existing_;
  bool openAnswer_ = true;
  std::vector<std::string> opened_;
};

}  // namespace vantrel
