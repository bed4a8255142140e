#pragma once
// What the host tells the outside world about itself: the heartbeat body
// (host, versions, capabilities, focused and running applications, windows,
// optionally one entry per browser tab) and the enrollment body. Nothing is
// cached; every call reads the live desktop.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/snapshot/HostSnapshotSource.h"
#include "core/model/Enrollment.h"
#include "core/model/Snapshot.h"
#include "core/realtime/JSONValue.h"
#include "core/util/Environment.h"
#include "core/util/UnicodeText.h"

namespace vantrel {

class WindowSystem;
class BrowserScriptRunner;

// One entry of the desktop's window list.
struct RawWindow {
  std::optional<std::string> id;
  std::optional<std::string> title;
  std::optional<std::string> ownerName;
  std::optional<std::int64_t> processIdentifier;
  friend bool operator==(const RawWindow&, const RawWindow&) = default;
};

struct BrowserTabSnapshot {
  std::int64_t windowIndex = 0;
  std::int64_t tabIndex = 0;
  bool isActive = false;
  std::string title;
  std::string url;
  friend bool operator==(const BrowserTabSnapshot&, const BrowserTabSnapshot&) = default;
};

// A running application as the desktop reports it.
struct RunningApplication {
  std::optional<std::string> localizedName;
  std::optional<std::string> bundleIdentifier;
  std::int64_t processIdentifier = 0;
  bool isActive = false;
  int activationPolicy = 0;  // 0 regular, 1 accessory, 2 prohibited
};

enum class BrowserFamily { none, chrome, safari };

class MacSnapshotProvider final : public HostSnapshotSource {
 public:
  struct Sources {
    std::function<std::vector<RawWindow>()> rawWindows;
    std::function<std::vector<RunningApplication>()> runningApplications;
    // Runs a browser script for its text; absent on any failure.
    std::function<std::optional<std::string>(const std::string& script)> runScript;
    std::function<std::optional<std::string>()> localizedHostName;
    std::function<std::string()> processHostName;
    std::function<std::string()> operatingSystemVersionString;
    std::function<std::string()> agentVersion;
    // The capability report sent with heartbeats and enrollment.
    std::function<JSONObject()> hostCapabilities;
    EnvironmentLookup environment;
  };

  explicit MacSnapshotProvider(Sources sources);

  HeartbeatPayload heartbeatPayload() override;
  EnrollmentRequestPayload enrollmentPayload(std::optional<std::string> publicKey) override;

  bool isBrowserTabSnapshotEnabled() const;
  std::vector<AppInfo> runningAppInfos() const;
  std::vector<WindowInfo> browserTabWindows(const std::vector<AppInfo>& apps) const;
  std::vector<BrowserTabSnapshot> browserTabs(const std::string& bundleIdentifier) const;

  static AppInfo appInfo(const RunningApplication& application);
  static std::string appCategory(const std::optional<std::string>& bundleIdentifier, const std::string& name);
  static BrowserFamily browserFamily(const std::string& bundleIdentifier);
  static bool appSortsBefore(const AppInfo& a, const AppInfo& b);
  static bool windowSortsBefore(const WindowInfo& a, const WindowInfo& b);
  static std::vector<WindowInfo> windowEntries(const std::vector<AppInfo>& apps, const std::vector<RawWindow>& raw,
                                               const std::vector<WindowInfo>& tabWindows);
  static std::string browserTabScript(const std::string& bundleIdentifier, BrowserFamily family);
  static std::optional<BrowserTabSnapshot> browserTab(const std::string& row);

 private:
  Sources sources_;
};

// The running system as people read it: the distribution's name from
// os-release, then the kernel, e.g. "Debian GNU/Linux 12 (bookworm), Linux
// 6.1.0-18-amd64". Peers only show the text; none parses it.
std::string operatingSystemVersionString();
// The same from the texts of an os-release file and of the kernel release:
// PRETTY_NAME, else NAME and VERSION, followed by "Linux" and the kernel
// release; "Linux" alone stands for a missing part.
std::string operatingSystemDescription(std::string_view osRelease, std::string_view kernelRelease);
// One value of an os-release file (shell-style quoting undone); absent when
// the key is missing.
std::optional<std::string> osReleaseValue(std::string_view osRelease, std::string_view key);
// The machine's pretty name (/etc/machine-info PRETTY_HOSTNAME), if any.
std::optional<std::string> localizedHostName();
std::string processHostName();

// The live sources on this desktop: windows and applications through the
// window system, browser scripts through the runner.
MacSnapshotProvider::Sources liveSnapshotSources(WindowSystem& windows, BrowserScriptRunner& scripts,
                                                 std::function<JSONObject()> hostCapabilities,
                                                 std::function<std::string()> agentVersion);

}  // namespace vantrel
