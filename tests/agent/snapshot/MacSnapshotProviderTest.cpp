#include "agent/snapshot/MacSnapshotProvider.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

namespace vantrel {
namespace {

struct Desktop {
  std::vector<RawWindow> raw;
  std::vector<RunningApplication> apps;
  std::map<std::string, std::string, std::less<>> environment;
  std::map<std::string, std::optional<std::string>> scriptResults;  // by bundle id
  std::vector<std::string> scriptsRun;

  MacSnapshotProvider provider() {
    MacSnapshotProvider::Sources s;
    s.rawWindows = [this] { return raw; };
    s.runningApplications = [this] { return apps; };
    s.runScript = [this](const std::string& script) -> std::optional<std::string> {
      scriptsRun.push_back(script);
      for (const auto& [bundle, result] : scriptResults) {
        if (script.starts_with("tell application id \"" + bundle + "\"\n")) return result;
      }
      return std::nullopt;
    };
    s.localizedHostName = [] { return std::optional<std::string>("Studio"); };
    s.processHostName = [] { return std::string("studio.local"); };
    s.operatingSystemVersionString = [] { return std::string("macOS 15.0.0"); };
    s.agentVersion = [] { return std::string("1.2.3"); };
    s.hostCapabilities = [] { return JSONObject{{"localNetworkConfigured", JSONValue::boolean(true)}}; };
    s.environment = environmentFrom(environment);
    return MacSnapshotProvider(std::move(s));
  }
};

RunningApplication app(std::optional<std::string> name, std::optional<std::string> bundle, std::int64_t pid,
                       bool active = false, int policy = 0) {
  return RunningApplication{std::move(name), std::move(bundle), pid, active, policy};
}

std::string row(const std::vector<std::string>& fields) {
  std::string text;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) text += char(31);
    text += fields[i];
  }
  return text;
}

TEST(MacSnapshotProviderTest, CategoriesFollowTheFirstMatchingRule) {
  struct Case {
    std::optional<std::string> bundle;
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"com.google.Chrome", "Anything", "Browsers"},
      {"org.mozilla.firefox", "Firefox Nightly", "Browsers"},
      {"com.apple.dt.Instruments", "Mail", "Developer"},
      {std::nullopt, "Codex", "Developer"},
      {"x", "Hotmail Helper", "Communication"},
      {std::nullopt, "Terminal", "System"},
      {std::nullopt, "gedit", "Apps"},
      {"com.google.chrome", "lowercase id", "Apps"},  // families compare case-sensitively
  };
  for (const Case& c : cases) EXPECT_EQ(MacSnapshotProvider::appCategory(c.bundle, c.name), c.expected) << c.name;
}

TEST(MacSnapshotProviderTest, AppsAreNamedSortedAndMarked) {
  Desktop d;
  d.apps = {app("Zed", "dev.zed", 10), app(std::nullopt, std::nullopt, 11), app("Slack", "com.slack", 12),
            app("gedit", "org.gnome.gedit", 13, true), app("Hidden", "hidden", 14, false, 2)};
  d.raw = {RawWindow{"1", "notes.txt", "gedit", 13}, RawWindow{"2", "", "Unknown App", std::nullopt}};
  HeartbeatPayload payload = d.provider().heartbeatPayload();

  ASSERT_EQ(payload.runningApps.size(), 4u);        // the prohibited one is dropped
  EXPECT_EQ(payload.runningApps[0].name, "gedit");  // active first whatever its category
  EXPECT_EQ(payload.runningApps[1].name, "Slack");
  EXPECT_EQ(payload.runningApps[2].name, "Unknown App");
  EXPECT_EQ(payload.runningApps[2].id, "11");
  EXPECT_EQ(payload.runningApps[3].name, "Zed");
  ASSERT_TRUE(payload.focusedApp);
  EXPECT_EQ(payload.focusedApp->name, "gedit");
  EXPECT_EQ(payload.runningApps[0].hasVisibleWindows, true);
  EXPECT_EQ(payload.runningApps[1].hasVisibleWindows, false);
  // No bundle identifier: matched by name against window owners.
  EXPECT_EQ(payload.runningApps[2].hasVisibleWindows, true);
  EXPECT_EQ(payload.hostname, "Studio");
  EXPECT_EQ(payload.osVersion, "macOS 15.0.0");
  EXPECT_EQ(payload.agentVersion, "1.2.3");
}

TEST(MacSnapshotProviderTest, WindowWithoutKnownOwnerKeepsOwnerName) {
  Desktop d;
  d.raw = {RawWindow{"7", "", "Terminal", 999}};
  HeartbeatPayload payload = d.provider().heartbeatPayload();
  ASSERT_EQ(payload.windows.size(), 1u);
  const WindowInfo& window = payload.windows[0];
  EXPECT_EQ(window.appName, "Terminal");
  EXPECT_FALSE(window.bundleIdentifier);
  EXPECT_FALSE(window.isFocused);
  EXPECT_FALSE(window.title);  // empty title is absent
  EXPECT_EQ(window.category, "System");
  EXPECT_FALSE(payload.focusedApp);
}

TEST(MacSnapshotProviderTest, BrowserTabsReplaceTheBrowsersWindowsOnlyWhenEnabledAndReadable) {
  Desktop d;
  d.apps = {app("Google Chrome", "com.google.Chrome", 20, true), app("Safari", "com.apple.Safari", 21)};
  d.raw = {RawWindow{"1", "Chrome window", "Google Chrome", 20}, RawWindow{"2", "Safari window", "Safari", 21}};
  d.scriptResults["com.google.Chrome"] = row({"1", "1", "false", "Docs", "https://a.example"}) + char(30) +
                                         row({"1", "3", "true", "", ""}) + char(30) + char(30) +
                                         row({"x", "1", "true", "bad", "row"});
  d.scriptResults["com.apple.Safari"] = std::nullopt;  // the script fails

  for (const char* value : {"true", " 1", "1 "}) {
    d.environment["VANTREL_ENABLE_BROWSER_TAB_SNAPSHOT"] = value;
    HeartbeatPayload off = d.provider().heartbeatPayload();
    EXPECT_EQ(off.windows.size(), 2u) << value;
  }
  EXPECT_TRUE(d.scriptsRun.empty());

  d.environment["VANTREL_ENABLE_BROWSER_TAB_SNAPSHOT"] = "1";
  HeartbeatPayload payload = d.provider().heartbeatPayload();
  ASSERT_EQ(payload.windows.size(), 3u);
  EXPECT_EQ(payload.windows[0].id, "com.google.Chrome-window-1-tab-1");
  EXPECT_EQ(payload.windows[0].isFocused, false);
  EXPECT_EQ(payload.windows[0].url, "https://a.example");
  EXPECT_EQ(payload.windows[1].id, "com.google.Chrome-window-1-tab-3");
  EXPECT_EQ(payload.windows[1].title, "Untitled");
  EXPECT_FALSE(payload.windows[1].url);
  EXPECT_EQ(payload.windows[1].isFocused, true);
  EXPECT_EQ(payload.windows[1].kind, "browserTab");
  // Safari's script failed: its ordinary window stays.
  EXPECT_EQ(payload.windows[2].title, "Safari window");
  EXPECT_EQ(payload.windows[2].kind, "window");
}

TEST(MacSnapshotProviderTest, TabRowsAndScriptText) {
  auto tab = MacSnapshotProvider::browserTab(row({"2", "+4", "TRUE", "T", "https://x/?a=1"}) + char(31) + "rest");
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->windowIndex, 2);
  EXPECT_EQ(tab->tabIndex, 4);
  EXPECT_TRUE(tab->isActive);
  EXPECT_EQ(tab->url, std::string("https://x/?a=1") + char(31) + "rest");
  EXPECT_FALSE(MacSnapshotProvider::browserTab(row({"1", "", "true", "t", "u"})));
  EXPECT_FALSE(MacSnapshotProvider::browserTab(row({"1", "2", "true", "t"})));
  EXPECT_FALSE(MacSnapshotProvider::browserTab(row({"1", "2x", "true", "t", "u"})));

  std::string chrome = MacSnapshotProvider::browserTabScript("com.google.Chrome", BrowserFamily::chrome);
  EXPECT_TRUE(
      chrome.starts_with("tell application id \"com.google.Chrome\"\n  set fieldDelimiter to ASCII character 31\n"));
  EXPECT_NE(chrome.find("\n    set activeIndex to active tab index of window w\n"), std::string::npos);
  EXPECT_TRUE(chrome.ends_with("\n  return output\nend tell"));
  std::string safari = MacSnapshotProvider::browserTabScript("com.apple.Safari", BrowserFamily::safari);
  EXPECT_NE(safari.find("\n      set isActiveTab to tab t of window w is currentTab\n"), std::string::npos);
}

TEST(MacSnapshotProviderTest, EnrollmentPayloadNamesTheHost) {
  Desktop d;
  EnrollmentRequestPayload payload = d.provider().enrollmentPayload("KEY");
  EXPECT_EQ(payload.deviceName, "Studio");
  EXPECT_EQ(payload.hostname, "studio.local");
  EXPECT_EQ(payload.platform, "macos");
  EXPECT_EQ(payload.publicKey, "KEY");
  EXPECT_TRUE(payload.capabilities.contains("localNetworkConfigured"));
}

// The system is described as it is: the distribution and the kernel.
TEST(MacSnapshotProviderTest, OperatingSystemIsTheDistributionAndTheKernel) {
  struct Case {
    const char* osRelease;
    const char* kernel;
    const char* described;
  };
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n",
       "6.1.0-18-amd64", "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64"},
      // Single quotes, escapes, no trailing line feed; a later line wins.
      {"PRETTY_NAME='Old'\nPRETTY_NAME=\"Arch \\\"rolling\\\" \\$HOME\"", "6.9.1",
       "Arch \"rolling\" $HOME, Linux 6.9.1"},
      {"PRETTY_NAME=Fedora\\ Linux\n", "", "Fedora Linux"},
      // No pretty name: NAME and VERSION; a key that only starts the same does not count.
      {"PRETTY_NAME_X=x\nNAME=Alpine\nVERSION=3.19\nPRETTY_NAME=\"  \"\n", "6.6", "Alpine 3.19, Linux 6.6"},
      {"", " 5.15.0 \n", "Linux 5.15.0"},
      {"", "", "Linux"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(operatingSystemDescription(c.osRelease, c.kernel), c.described) << c.osRelease;
  }
  EXPECT_EQ(osReleaseValue("ID=debian\n", "NAME"), std::nullopt);
  // The running machine: its kernel release is named, and nothing claims macOS.
  struct utsname name {};
  ASSERT_EQ(::uname(&name), 0);
  const std::string running = operatingSystemVersionString();
  EXPECT_TRUE(running.ends_with(std::string(", Linux ") + name.release)) << running;
  EXPECT_FALSE(running.starts_with("macOS")) << running;
}

}  // namespace
}  // namespace vantrel
