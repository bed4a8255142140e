#pragma once
// The environment of a fresh install on a display: a private home, the
// display and free ports. No session bus, so no keyring either.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/XTestServer.h"

namespace vantrel::test {

inline std::vector<std::string> freshInstall(const std::filesystem::path& home, const XTestServer& x) {
  namespace fs = std::filesystem;
  fs::create_directories(home);
  fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
  return {"HOME=" + home.string(),
          "XDG_DATA_HOME=" + (home / ".local" / "share").string(),
          "XDG_CONFIG_HOME=" + (home / ".config").string(),
          "XDG_RUNTIME_DIR=" + home.string(),
          "DBUS_SESSION_BUS_ADDRESS=",
          "DISPLAY=" + x.displayName(),
          "VANTREL_LOCAL_PORT=0",
          "VANTREL_LOCAL_AUTHORIZATION_PORT=0"};
}

}  // namespace vantrel::test
