#pragma once
// Apple's iPhone Mirroring app, which a desktop phone viewer asks the host to
// open. Linux has no such app and no workspace that opens application
// bundles: the Linux backend finds nothing at the app's locations and opens
// nothing, so the host answers "not opened" with its usual texts.

#include <array>
#include <memory>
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

}  // namespace vantrel
