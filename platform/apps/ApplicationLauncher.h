#pragma once
// Finding an installed application and starting it; the desktop-entry
// backend is in DesktopApplications.h.

#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class ApplicationLauncher {
 public:
  virtual ~ApplicationLauncher() = default;
  // The entry's path for the first identifier that has one, else for the
  // name; absent when nothing matches. Names holding "/" or ".." never match.
  virtual std::optional<std::string> findApplication(const std::vector<std::string>& identifiers,
                                                     const std::optional<std::string>& name) = 0;
  // Starts the entry's program; does not wait for it. False when the entry
  // cannot be read or the program cannot be started.
  virtual bool open(const std::string& path) = 0;
};

}  // namespace vantrel
