#pragma once
// What the tests that drive Debian's headless Chromium with playwright-core
// (tests/browser) need on the machine.

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/ChildProcess.h"

namespace vantrel::test {

// tests/browser in the source tree.
inline std::filesystem::path browserScriptsFolder() {
  return std::filesystem::path(VANTREL_SOURCE_DIR) / "tests" / "browser";
}

// Why the browser tests cannot run here; absent when they can.
inline std::optional<std::string> missingHeadlessChromium() {
  if (!std::filesystem::exists("/usr/bin/chromium")) return "chromium is not installed (scripts/setup.sh installs it)";
  if (!std::filesystem::exists(browserScriptsFolder() / "node_modules" / "playwright-core")) {
    return "playwright-core is not installed (scripts/test.sh installs it)";
  }
  if (!programAvailable("node")) return "node is not installed";
  return std::nullopt;
}

}  // namespace vantrel::test
