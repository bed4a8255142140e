#pragma once
// Apple's iPhone Mirroring app, which a desktop phone viewer asks the host to
// open. Linux has no such app and no workspace that opens application
// bundles: the Linux backend finds nothing at the app's locations and opens
// nothing, so the host answers "not opened" with its usual texts. The fake
// plays either answer for tests.

#include <array>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// Where the app may live, in lookup order.
inline constexpr std::array<std::string_view, 2> kIPhoneMirroringAppLocations{
    "/System/Applications/iPhone Mirroring.app",
    "/Applications/iPhone Mirroring.app",
};

class PhoneMirroringApp {
 public:
  PhoneMirroringApp() = default;
  PhoneMirroringApp(const PhoneMirroringApp&) = delete;
  PhoneMirroringApp& operator=(const PhoneMirroringApp&) = delete;
  virtual ~PhoneMirroringApp() = default;

  // Whether something exists at the path.
  virtual bool exists(const std::string& path) const = 0;
  // Asks the desktop to open the app at the path; what it answered.
  virtual bool open(const std::string& path) = 0;
};

std::unique_ptr<PhoneMirroringApp> makePhoneMirroringApp();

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
