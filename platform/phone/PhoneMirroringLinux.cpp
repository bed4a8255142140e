#include <filesystem>
#include <system_error>

#include "platform/phone/PhoneMirroring.h"

namespace vantrel {
namespace {

class LinuxPhoneMirroringApp final : public PhoneMirroringApp {
 public:
  bool exists(const std::string& path) const override {
    std::error_code error;
    return std::filesystem::exists(path, error);
  }
  // Nothing here can launch an application bundle, even one copied over.
  bool open(const std::string&) override { return false; }
};

}  // namespace

std::unique_ptr<PhoneMirroringApp> makePhoneMirroringApp() { return std::make_unique<LinuxPhoneMirroringApp>(); }

}  // namespace vantrel
