#pragma once
// A person at the controller window of a running agent: opens it from the
// tray menu, finds its named items in the scene dump and clicks, scrolls
// and types on its display with xdotool, as a person would.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/local/LocalIdentifiers.h"
#include "controller/routes/LocalPairingCodeStore.h"
#include "core/approval/ControllerApproval.h"
#include "core/identity/DeviceIdentity.h"
#include "core/settings/SettingsStore.h"
#include "core/storage/FileTokenStore.h"
#include "tests/integration/FreshInstall.h"
#include "tests/integration/LocalAgentProcess.h"
#include "tests/integration/StatusMenuDriver.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MissingService.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {

// A fresh install named `name` under `folder` on `x`, its menu driven through
// `menu`; `extra` entries ("NAME=value") are added to its environment. Null
// (with a failure) when it never got its local network up.
inline std::unique_ptr<ChildProcess> startFreshAgent(const std::filesystem::path& folder, const std::string& name,
                                                     const XTestServer& x, std::unique_ptr<StatusMenuDriver>& menu,
                                                     const std::vector<std::string>& extra = {}) {
  menu = std::make_unique<StatusMenuDriver>(folder / (name + ".fifo"));
  std::vector<std::string> environment = freshInstall(folder / name, x);
  environment.push_back(menu->environmentEntry());
  environment.insert(environment.end(), extra.begin(), extra.end());
  auto agent = ChildProcess::spawnCapturingAll({VANTREL_EXECUTABLE}, environment);
  EXPECT_TRUE(agent && menu->attach(*agent)) << (agent ? agent->output() : "");
  EXPECT_TRUE(agent && agent->waitForOutput("VANTREL_LOCAL_NETWORK_READY")) << (agent ? agent->output() : "");
  return agent;
}

class ControllerWindowDriver {
 public:
  using SceneItem = StatusMenuDriver::SceneItem;

  ControllerWindowDriver(const XTestServer& x, StatusMenuDriver& menu, ChildProcess& controller)
      : x_(x), menu_(menu), controller_(controller) {}

  // Opens the window from the menu ("Open Vantrel", or "Open Vantrel
  // Pairing" while unpaired), waits until it is mapped and brings it to the
  // front, where keys go.
  void open() {
    std::string open;
    for (const std::string& row : menu_.menu()) {
      if (row.starts_with("Open Vantrel")) open = row;
    }
    ASSERT_FALSE(open.empty()) << controller_.output();
    menu_.choose(open);
    ASSERT_TRUE(controller_.waitForOutput("VANTREL_CONTROLLER_WINDOW_SHOWN")) << controller_.output();
    std::vector<std::string> windows;
    ASSERT_TRUE(waitUntil(
        "the controller window is mapped",
        [&] { return !(windows = x_.windowsWithRole("^Vantrel$", "vantrel-controller", true)).empty(); },
        std::chrono::seconds(20)));
    windowId_ = windows.front();
    ASSERT_TRUE(x_.run({"xdotool", "windowactivate", "--sync", windowId_}));
  }

  const std::string& windowId() const { return windowId_; }

  // The first item named `name` (and showing `text`, when given) now.
  std::optional<SceneItem> find(const std::string& name, const std::string& text = {}) {
    for (SceneItem& item : menu_.controllerScene()) {
      if (item.name == name && (text.empty() || item.text.find(text) != std::string::npos)) return item;
    }
    return std::nullopt;
  }

  // Runs xdotool's `actions` ("mousedown", "1", ...) with the pointer moved
  // first to (x, y) in the window.
  void pointerAt(int x, int y, const std::vector<std::string>& actions = {}) {
    std::vector<std::string> argv{"xdotool", "mousemove", "--window", windowId_, std::to_string(x), std::to_string(y)};
    argv.insert(argv.end(), actions.begin(), actions.end());
    ASSERT_TRUE(x_.run(argv));
  }

  // Waits for the item, enabled, scrolls it into the window as a person
  // would with the wheel, and clicks its centre.
  void click(const std::string& name, const std::string& text = {}) {
    const std::optional<SceneItem> item = reveal(name, text);
    if (!item) return;
    const auto [x, y] = item->centre();
    pointerAt(x, y, {"click", "1"});
  }

  // Waits for the item, enabled, and scrolls it into the window with the
  // wheel until it has stopped moving there; absent (with a failure) when
  // it never did.
  std::optional<SceneItem> reveal(const std::string& name, const std::string& text = {}) {
    std::optional<SceneItem> found;
    revealInto(found, name, text);
    return found;
  }

  // The window's top left corner on the root window.
  std::pair<int, int> windowOrigin() {
    const std::string geometry = x_.run({"xdotool", "getwindowgeometry", "--shell", windowId_}).value_or("");
    std::smatch x;
    std::smatch y;
    if (!std::regex_search(geometry, x, std::regex("\\bX=(-?[0-9]+)")) ||
        !std::regex_search(geometry, y, std::regex("\\bY=(-?[0-9]+)")))
      return {0, 0};
    return {std::stoi(x[1].str()), std::stoi(y[1].str())};
  }

 private:
  // `took`: when given, the item being gone while `took` holds is no
  // failure (the window moved on by itself); `found` stays empty then.
  void revealInto(std::optional<SceneItem>& found, const std::string& name, const std::string& text,
                  const std::function<bool()>* took = nullptr) {
    std::optional<SceneItem> item;
    bool movedOn = false;
    ASSERT_TRUE(waitUntil(
        "an enabled " + name,
        [&] {
          if ((item = find(name, text)) && item->enabled) return true;
          movedOn = !item && took && (*took)();
          return movedOn;
        },
        std::chrono::seconds(60)))
        << describeScene() << controller_.output();
    if (movedOn) return;
    // A person clicks what has stopped moving: the screen lays itself out
    // again as what it shows arrives.
    auto settle = [&] {
      std::optional<SceneItem> before;
      return waitUntil(
          name + " in place",
          [&] {
            before = item;
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            item = find(name, text);
            return item && before && item->enabled && item->x == before->x && item->y == before->y;
          },
          std::chrono::seconds(30));
    };
    const bool settled = settle();
    if (!settled && took && !find(name, text)) return;
    ASSERT_TRUE(settled) << describeScene();
    const int height = windowHeight();
    bool scrolled = false;
    for (int turn = 0; turn < 60; ++turn) {
      const int y = item->centre().second;
      if (y > 60 && y < height - 10) break;
      pointerAt(200, height / 2, {"click", y >= height - 10 ? "5" : "4"});
      scrolled = true;
      item = find(name, text);
      ASSERT_TRUE(item) << name << " went away while scrolling\n" << describeScene();
    }
    // The list may still be gliding from the wheel: a click lands where the
    // item is once it has stopped.
    if (scrolled) ASSERT_TRUE(settle()) << describeScene();
    found = item;
  }

 public:
  // Clicks again, as a person would, when what the click should bring does
  // not come: the screen may have moved under the pointer as it was pressed.
  void clickUntil(const std::string& name, const std::function<bool()>& shown, const std::string& text = {}) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      // An item that went while it settled may have taken already: the
      // window can move on by itself.
      std::optional<SceneItem> item;
      revealInto(item, name, text, &shown);
      if (::testing::Test::HasFatalFailure()) return;
      if (item) {
        const auto [x, y] = item->centre();
        pointerAt(x, y, {"click", "1"});
      }
      if (waitUntil(name + " took", shown, std::chrono::seconds(10))) return;
      // A control that went or turns itself off has taken: its work runs.
      if (auto now = find(name, text); !now || !now->enabled) {
        ASSERT_TRUE(waitUntil(name + " took", shown, std::chrono::seconds(60)))
            << describeScene() << controller_.output();
        return;
      }
    }
    FAIL() << name << " never took\n" << describeScene() << controller_.outputTail(4000);
  }

  // Clicks the field and types `text`, as often as a person would look and
  // try again until the field shows it.
  void typeInto(const std::string& name, const std::string& text) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      click(name);
      ASSERT_TRUE(x_.run({"xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace"}));
      ASSERT_TRUE(x_.run({"xdotool", "type", "--delay", "30", text}));
      if (waitUntil(
              name + " shows the text",
              [&] {
                auto field = find(name);
                return field && field->text == text;
              },
              std::chrono::seconds(3))) {
        return;
      }
    }
    FAIL() << name << " never showed " << text << "\n" << describeScene();
  }

  // The window's rectangle on the root window as the X server has it, as
  // "x,y widthxheight".
  std::string windowGeometry() {
    const std::string geometry = x_.run({"xdotool", "getwindowgeometry", "--shell", windowId_}).value_or("");
    std::string text;
    for (const char* key : {"X", "Y", "WIDTH", "HEIGHT"}) {
      std::smatch match;
      const std::regex field(std::string("\\b") + key + "=(-?[0-9]+)");
      text += (std::regex_search(geometry, match, field) ? match[1].str() : std::string("?")) + " ";
    }
    return text;
  }

  // Where the window manager's frame (its title bar) begins on the root
  // window: the window's top less the frame's top extent; absent until the
  // window manager has framed the window.
  std::optional<int> frameTop() {
    const std::string geometry = x_.run({"xdotool", "getwindowgeometry", "--shell", windowId_}).value_or("");
    const std::string extents = x_.run({"xprop", "-id", windowId_, "_NET_FRAME_EXTENTS"}).value_or("");
    std::smatch y, frame;
    if (!std::regex_search(geometry, y, std::regex("\\bY=(-?[0-9]+)")) ||
        !std::regex_search(extents, frame, std::regex("= *([0-9]+), *([0-9]+), *([0-9]+), *([0-9]+)"))) {
      return std::nullopt;
    }
    return std::stoi(y[1].str()) - std::stoi(frame[3].str());
  }

  int windowHeight() {
    const std::string geometry = x_.run({"xdotool", "getwindowgeometry", "--shell", windowId_}).value_or("");
    std::smatch match;
    return std::regex_search(geometry, match, std::regex("HEIGHT=([0-9]+)")) ? std::stoi(match[1].str()) : 0;
  }

  // The controller window at `width` x `height` (the window manager keeps
  // it at least at its minimum size).
  void sizeWindow(int width, int height) {
    ASSERT_TRUE(x_.run({"xdotool", "windowsize", "--sync", windowId_, std::to_string(width), std::to_string(height)}));
    ASSERT_TRUE(x_.run({"xdotool", "windowmove", "--sync", windowId_, "0", "0"}));
    // Resized, the window may have lost the focus that clicks and keys need.
    ASSERT_TRUE(x_.run({"xdotool", "windowactivate", "--sync", windowId_}));
  }

  // The controller's display saved as `name`.png, at 1280x800 and at the
  // window's minimum size, when screenshots are asked for.
  void screenshot(const std::string& name) {
    const char* folder = std::getenv("VANTREL_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == '\0') return;
    std::filesystem::create_directories(folder);
    sizeWindow(1280, 800);
    waitForLayout();
    x_.run({"import", "-window", "root", (std::filesystem::path(folder) / (name + "-1280x800.png")).string()});
    sizeWindow(1, 1);
    waitForLayout();
    x_.run({"import", "-window", "root", (std::filesystem::path(folder) / (name + "-minimum.png")).string()});
    sizeWindow(1280, 800);
    waitForLayout();
  }
  // The display as it is now, without resizing (a resize closes menus).
  void screenshotAsIs(const std::string& name) {
    const char* folder = std::getenv("VANTREL_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == '\0') return;
    std::filesystem::create_directories(folder);
    x_.run({"import", "-window", "root", (std::filesystem::path(folder) / (name + ".png")).string()});
  }
  // The scene stops moving.
  void waitForLayout() {
    std::string before;
    waitUntil(
        "the window laid out",
        [&] {
          const std::string now = describeScene();
          const bool still = now == before;
          before = now;
          return still;
        },
        std::chrono::seconds(10), [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
  }

  std::string describeScene() {
    std::string text;
    for (const SceneItem& item : menu_.controllerScene()) {
      text += item.name + " " + std::to_string(item.x) + "," + std::to_string(item.y) + " " +
              std::to_string(item.width) + "x" + std::to_string(item.height) + " " +
              (item.enabled ? "" : "(disabled) ") + item.text + "\n";
    }
    return text;
  }

 private:
  const XTestServer& x_;
  StatusMenuDriver& menu_;
  ChildProcess& controller_;
  std::string windowId_;
};

// Two fresh installs, each on an X display of its own, inside with-avahi.sh
// where the controller finds the host by Bonjour; the test starts the agents.
class TwoDisplaysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("VANTREL_IN_AVAHI_NAMESPACE") == nullptr) GTEST_SKIP() << "runs inside with-avahi.sh";
    if (!programAvailable("xdotool")) VANTREL_SKIP_MISSING_SERVICE("xdotool is missing");
    std::string whyNot;
    hostX_ = XTestServer::start(whyNot);
    if (!hostX_) GTEST_SKIP() << "no X server: " << whyNot;
    controllerX_ = XTestServer::start(whyNot);
    if (!controllerX_) GTEST_SKIP() << "no second X server: " << whyNot;
  }
  void TearDown() override {
    if (controller_) controller_->stop();
    if (host_) host_->stop();
    // A failed case reads the host only while it waits on it: what the host
    // said since (why a session ended, say) is read as it stops.
    if (HasFailure() && host_) std::cerr << "The host's output ends:\n" << host_->outputTail(16000) << "\n";
  }

  // The owner gave the host `pairingCode` and approved the controller's key
  // under it; the controller holds the code for the host.
  void preapprove(const std::string& pairingCode) {
    auto hostStore = FileTokenStore::open(hostTokens_);
    ASSERT_TRUE(hostStore.ok());
    auto hostIdentity = DeviceIdentity::loadOrCreate(*hostStore);
    ASSERT_TRUE(hostIdentity.ok());
    ASSERT_TRUE(hostStore->write(pairingCode, VantrelTokenKey::localPairingCode));
    auto controllerStore = FileTokenStore::open(controllerTokens_);
    ASSERT_TRUE(controllerStore.ok());
    auto controllerIdentity = DeviceIdentity::loadOrCreate(*controllerStore);
    ASSERT_TRUE(controllerIdentity.ok());
    controllerKey_ = controllerIdentity->publicKeyBase64URL();

    VantrelControllerApproval ledger(*hostStore);
    auto bucket = ledger.credentialIdentity(VantrelControllerApproval::CredentialKind::localPairingCode, pairingCode);
    ASSERT_TRUE(bucket.ok());
    ASSERT_TRUE(ledger.admit(*bucket, controllerKey_, "127.0.0.1").ok());
    ASSERT_TRUE(ledger.approve(*bucket, VantrelControllerApproval::fingerprint(controllerKey_), "owner").ok());

    MemorySettingsStore noSettings;
    LocalPairingCodeStore codes(*controllerStore, noSettings);
    ASSERT_TRUE(codes.setValue(
        std::string(LocalPairingCodeStore::kHostPrefix) + localDeviceId(hostIdentity->publicKeyBase64URL()),
        pairingCode));
  }

  // Both agents up on loopback, the host with `hostExtra` in its
  // environment, the controller with `controllerExtra` in its, and the
  // controller window open on its display.
  void startAgentsAndOpenWindow(const std::vector<std::string>& hostExtra,
                                const std::vector<std::string>& controllerExtra = {}) {
    // A default an extra names gives way to it: a process reads the first.
    auto withDefaults = [](const std::vector<std::string>& extra) {
      std::vector<std::string> environment;
      for (const char* entry :
           {"VANTREL_LOCAL_AUTHORIZATION_V2_MODE=disabled", "VANTREL_RTC_LOCAL_ADDRESSES=127.0.0.1"}) {
        const std::string_view name = std::string_view(entry).substr(0, std::string_view(entry).find('=') + 1);
        if (std::ranges::none_of(extra, [&](const std::string& given) { return given.starts_with(name); })) {
          environment.emplace_back(entry);
        }
      }
      environment.insert(environment.end(), extra.begin(), extra.end());
      return environment;
    };
    std::vector<std::string> hostEnvironment = withDefaults(hostExtra);
    hostEnvironment.push_back("VANTREL_TOKEN_STORE_DIR=" + hostTokens_.string());
    host_ = startFreshAgent(folder_.path(), "host", *hostX_, hostMenu_, hostEnvironment);
    ASSERT_TRUE(host_);
    std::vector<std::string> controllerEnvironment = withDefaults(controllerExtra);
    controllerEnvironment.push_back("VANTREL_TOKEN_STORE_DIR=" + controllerTokens_.string());
    controller_ = startFreshAgent(folder_.path(), "controller", *controllerX_, controllerMenu_, controllerEnvironment);
    ASSERT_TRUE(controller_);
    auto base = localAgentBaseURL(*host_);
    ASSERT_TRUE(base) << host_->output();
    hostBase_ = *base;

    window_ = std::make_unique<ControllerWindowDriver>(*controllerX_, *controllerMenu_, *controller_);
    window_->open();
  }

  // The host chosen in the device list, its detail screen up with Start.
  void openHostDetail() {
    window_->clickUntil("local-device-row", [&] { return window_->find("start-session-button").has_value(); });
  }
  // Presses Start until it has taken: it turns itself off while the session
  // opens, and the controller names the session it opened. Where the
  // session opens before the first look, Start is on again under the remote
  // screen: pressed again, the click would land on the remote screen.
  void pressStart() {
    const std::size_t before = controller_->output().size();
    window_->clickUntil("start-session-button", [&] {
      const auto start = window_->find("start-session-button");
      return !start || !start->enabled ||
             controller_->output().find("VANTREL_CONTROLLER_SESSION id=local_session_", before) != std::string::npos;
    });
  }

  // `text` on the detail screen's plain status line within 10 s, and no
  // fault card: told as status, not as a fault with a fix to follow.
  void expectStatusLine(const std::string& text) {
    EXPECT_TRUE(waitUntil(
        "\"" + text + "\" on the status line",
        [&] { return window_->find("session-status-line-text", text).has_value(); }, std::chrono::seconds(10)))
        << window_->describeScene();
    EXPECT_FALSE(window_->find("support-diagnostic-code")) << window_->describeScene();
  }

  // The host's last words, read now: a case reads the host's output only
  // while it waits on it, so what the host said since would be missing.
  std::string hostOutputTail() {
    host_->readOutputFor(std::chrono::milliseconds(300));
    return std::string(host_->outputTail(8000));
  }

  // The host's home, where its fresh install lives.
  std::filesystem::path hostHome() const { return folder_.path() / "host"; }

  TemporaryFolder folder_;
  std::unique_ptr<XTestServer> hostX_;
  std::unique_ptr<XTestServer> controllerX_;
  std::unique_ptr<StatusMenuDriver> hostMenu_;
  std::unique_ptr<StatusMenuDriver> controllerMenu_;
  std::unique_ptr<ChildProcess> host_;
  std::unique_ptr<ChildProcess> controller_;
  std::unique_ptr<ControllerWindowDriver> window_;
  std::filesystem::path hostTokens_ = folder_.path() / "host-tokens";
  std::filesystem::path controllerTokens_ = folder_.path() / "controller-tokens";
  std::string controllerKey_;
  std::string hostBase_;
};

}  // namespace vantrel::test
