// The X11 backends against a private Xvfb + openbox display, checked through
// our X test client and the X command-line tools, never through mocks.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "core/concurrency/IoRuntime.h"
#include "core/concurrency/SerialQueue.h"
#include "platform/x11/AccessibilityPermission.h"
#include "platform/x11/Clipboard.h"
#include "platform/x11/DisplayInfo.h"
#include "platform/x11/InputInjector.h"
#include "platform/x11/WindowSystem.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XDesktopTest.h"

namespace vantrel {
namespace {

using test::waitUntil;
using test::XTestClient;
using test::XTestServer;

constexpr KeySym kKeysymC = 0x63;

class X11Test : public test::XDesktopTest {
 protected:
  // Where a clipboard serves the selection.
  std::unique_ptr<SerialQueue> clipboardQueue() {
    runtime_.start();
    return std::make_unique<StrandSerialQueue>(runtime_, "test.clipboard");
  }
  IoRuntime runtime_{1, "test-clipboard"};
};

TEST_F(X11Test, FactoriesReturnNullWithoutADisplay) {
  EXPECT_FALSE(makeX11InputInjector(":4999"));
  EXPECT_FALSE(makeX11WindowSystem(":4999"));
  EXPECT_FALSE(makeX11Clipboard(clipboardQueue(), ":4999"));
  EXPECT_FALSE(makeX11DisplayInfo(":4999"));
  EXPECT_FALSE(makeX11AccessibilityPermission(":4999")->isGranted());
  EXPECT_TRUE(makeX11AccessibilityPermission(server_->displayName())->isGranted());
}

TEST_F(X11Test, MainDisplayIsTheWholeVirtualScreen) {
  auto info = makeX11DisplayInfo(server_->displayName());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mainDisplayBounds(), (DisplayBounds{0, 0, 1280, 800}));
}

TEST_F(X11Test, MovePointerWarpsToTheRoundedPoint) {
  auto input = makeX11InputInjector(server_->displayName());
  ASSERT_TRUE(input);
  ASSERT_TRUE(input->movePointer({300.4, 200.6}));
  EXPECT_TRUE(waitUntil("xdotoolPointer() == std::pair{300, 201}", [&] {
    return xdotoolPointer() == std::pair{300, 201};
  }));
  EXPECT_EQ(input->pointerLocation(), (GlobalPoint{300, 201}));

  // Beyond the edge the server keeps the pointer on the screen.
  ASSERT_TRUE(input->movePointer({5000, -20}));
  EXPECT_EQ(input->pointerLocation(), (GlobalPoint{1279, 0}));
}

TEST_F(X11Test, ButtonsAndMotionReachTheWindowUnderThePointer) {
  auto client = startClient("buttons");
  auto input = makeX11InputInjector(server_->displayName());
  ASSERT_TRUE(client && input);
  auto window = windowTitled("buttons");
  ASSERT_TRUE(window);
  const GlobalPoint center{window->geometry.x + 200.0, window->geometry.y + 150.0};
  ASSERT_TRUE(input->movePointer(center));
  ASSERT_TRUE(client->waitForLine("motion " + std::to_string(static_cast<int>(center.x)) + " " +
                                  std::to_string(static_cast<int>(center.y))));

  const auto from = client->lineCount();
  ASSERT_TRUE(input->click(PointerButton::left(), 2));
  ASSERT_TRUE(input->pointerButton(PointerButton::right(), ButtonPhase::down));
  ASSERT_TRUE(input->pointerButton(PointerButton::right(), ButtonPhase::up));
  ASSERT_TRUE(input->click(PointerButton::middle(), 1));
  ASSERT_TRUE(input->click(PointerButton::other(8), 1));
  ASSERT_TRUE(client->waitForLine("button_release 8", from));
  const std::vector<std::string> expected = {
      "button_press 1",   "button_release 1", "button_press 1",   "button_release 1", "button_press 3",
      "button_release 3", "button_press 2",   "button_release 2", "button_press 8",   "button_release 8",
  };
  EXPECT_EQ(linesStarting(*client, "button_", from), expected);
}

TEST_F(X11Test, ScrollPixelsBecomeWheelButtonsThroughTheAccumulator) {
  auto client = startClient("scroll");
  auto input = makeX11InputInjector(server_->displayName());
  ASSERT_TRUE(client && input);
  auto window = windowTitled("scroll");
  ASSERT_TRUE(window);
  ASSERT_TRUE(input->movePointer({window->geometry.x + 50.0, window->geometry.y + 50.0}));

  const int step = InputInjector::kScrollPixelsPerStep;
  const auto from = client->lineCount();
  ASSERT_TRUE(input->scroll(0, step));           // one up
  ASSERT_TRUE(input->scroll(0, -2 * step));      // two down
  ASSERT_TRUE(input->scroll(0, step / 2));       // half a step: nothing yet
  ASSERT_TRUE(input->scroll(0, step / 2));       // completes one up
  ASSERT_TRUE(input->scroll(0, step * 3 / 4));   // remainder...
  ASSERT_TRUE(input->scroll(0, -step * 3 / 4));  // ...dropped on reversal: nothing
  ASSERT_TRUE(input->scroll(0, -step / 4));      // -step in all since the reversal: one down
  ASSERT_TRUE(input->scroll(step, -0));          // one left
  ASSERT_TRUE(input->scroll(-step, 0));          // one right
  ASSERT_TRUE(client->waitForLine("button_release 7", from));
  const std::vector<std::string> expected = {"button_press 4", "button_press 5", "button_press 5", "button_press 4",
                                             "button_press 5", "button_press 6", "button_press 7"};
  EXPECT_EQ(linesStarting(*client, "button_press", from), expected);
}

TEST_F(X11Test, TypedTextArrivesWithCharactersMissingFromTheKeymap) {
  auto client = startClient("typing");
  auto input = makeX11InputInjector(server_->displayName());
  ASSERT_TRUE(client && input);
  ASSERT_NO_FATAL_FAILURE(focus(*client));

  const std::string text = "héllo € Ab!";
  const auto from = client->lineCount();
  ASSERT_TRUE(input->typeText(text));
  std::string typed;
  EXPECT_TRUE(waitUntil("the typed characters",
                        [&] {
                          typed.clear();
                          for (const auto& line : linesStarting(*client, "key_press", from)) {
                            const std::string chars = line.substr(line.rfind(' ') + 1);
                            if (line.find(" Shift_L ") != std::string::npos) continue;
                            typed += line.back() == ' ' ? " " : chars;  // a space prints as a trailing blank
                          }
                          return typed == text;
                        }))
      << "typed: \"" << typed << "\"" << clientLog(*client);

  EXPECT_FALSE(input->typeText("\xff broken"));

  // A CRLF line break is one Return.
  const auto beforeLines = client->lineCount();
  ASSERT_TRUE(input->typeText("1\r\n2"));
  ASSERT_TRUE(client->waitForLine("key_press 0x32", beforeLines));
  EXPECT_EQ(linesStarting(*client, "key_press 0xff0d", beforeLines).size(), 1u);
}

TEST_F(X11Test, ShortcutPressesAndReleasesItsModifiersAroundTheKey) {
  auto client = startClient("shortcut");
  auto input = makeX11InputInjector(server_->displayName());
  ASSERT_TRUE(client && input);
  ASSERT_NO_FATAL_FAILURE(focus(*client));

  const auto wire = std::vector<std::string>{"command", "shift"};
  const auto from = client->lineCount();
  ASSERT_TRUE(input->shortcut(kKeysymC, modifiersForWireNames(wire), 2));
  ASSERT_TRUE(client->waitForLine("key_release 0xffe1 Shift_L", from));  // the last one
  std::vector<std::string> keys;
  for (const auto& line : client->lines()) {
    if (line.rfind("key_", 0) != 0) continue;
    std::istringstream words(line);
    std::string kind, sym, name;
    words >> kind >> sym >> name;
    keys.push_back(kind + " " + name);
  }
  keys.erase(keys.begin(), keys.end() - std::min<std::ptrdiff_t>(keys.size(), 8));
  // Releases run in the reverse of the press order. (A release logs the
  // unshifted keysym.)
  const std::vector<std::string> expected = {"key_press Shift_L",     "key_press Control_L", "key_press C",
                                             "key_release c",         "key_press C",         "key_release c",
                                             "key_release Control_L", "key_release Shift_L"};
  EXPECT_EQ(keys, expected);

  // Modifiers alone, held and lifted.
  const auto before = client->lineCount();
  ASSERT_TRUE(input->modifiers({Modifier::control}, ButtonPhase::down));
  ASSERT_TRUE(client->waitForLine("key_press 0xffe3 Control_L", before));
  ASSERT_TRUE(input->modifiers({Modifier::control}, ButtonPhase::up));
  ASSERT_TRUE(client->waitForLine("key_release 0xffe3 Control_L", before));
}

TEST_F(X11Test, WindowListShowsTitleClassPidAndGeometry) {
  auto client = startClient("Listed ✓ window", {"--class", "VantrelListed"});
  ASSERT_TRUE(client);
  std::optional<WindowRecord> window;
  ASSERT_TRUE(waitUntil("(window = windowTitled(\"Listed ✓ window\")).has_value()",
                        [&] { return (window = windowTitled("Listed ✓ window")).has_value(); }));
  EXPECT_EQ(window->id, client->windowId());
  EXPECT_EQ(window->appId, "VantrelListed");
  EXPECT_EQ(window->instanceName, "vantrel-x-test-client");
  EXPECT_EQ(window->pid, client->pid());
  EXPECT_EQ(window->geometry.width, 400);
  EXPECT_EQ(window->geometry.height, 300);

  bool found = false;
  for (const auto& app : windows_->listApps()) {
    if (app.appId != "VantrelListed") continue;
    found = true;
    EXPECT_EQ(app.pid, client->pid());
    EXPECT_EQ(app.windows, std::vector<WindowId>{client->windowId()});
  }
  EXPECT_TRUE(found);

  // A panel is the desktop's, not a window to switch to: once the window
  // manager lists it among its clients, neither it nor its program is listed.
  auto panel = XTestClient::start(*server_, "Panel", {"--class", "VantrelPanel", "--dock"});
  ASSERT_TRUE(panel);
  auto managed = [&] {
    auto out = server_->run({"xprop", "-root", "_NET_CLIENT_LIST"});
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(panel->windowId()));
    return out && out->find(id) != std::string::npos;
  };
  ASSERT_TRUE(waitUntil("the panel in _NET_CLIENT_LIST", managed));
  EXPECT_FALSE(windowTitled("Panel").has_value());
  for (const auto& app : windows_->listApps()) EXPECT_NE(app.appId, "VantrelPanel");
}

TEST_F(X11Test, ActivationMakesTheWindowActive) {
  auto first = startClient("first", {"--class", "VantrelFirst"});
  auto second = startClient("second", {"--class", "VantrelSecond"});
  ASSERT_TRUE(first && second);
  // Let the window manager finish focusing the newest window first, so it
  // does not take the focus back after our activation.
  waitUntil(
      "windows_->activeWindow() == second->windowId()", [&] { return windows_->activeWindow() == second->windowId(); },
      std::chrono::seconds(1));
  auto activeFromXprop = [&] {
    auto out = server_->run({"xprop", "-root", "_NET_ACTIVE_WINDOW"});
    unsigned long id = 0;
    if (out) {
      auto hash = out->find("# ");
      if (hash != std::string::npos) id = std::stoul(out->substr(hash + 2), nullptr, 16);
    }
    return id;
  };

  ASSERT_TRUE(windows_->activateWindow(first->windowId()));
  EXPECT_TRUE(
      waitUntil("activeFromXprop() == first->windowId()", [&] { return activeFromXprop() == first->windowId(); }));
  EXPECT_EQ(windows_->activeWindow(), first->windowId());
  EXPECT_TRUE(windowTitled("first")->focused);
  EXPECT_FALSE(windowTitled("second")->focused);

  ASSERT_TRUE(windows_->activateApp("VantrelSecond"));
  EXPECT_TRUE(
      waitUntil("activeFromXprop() == second->windowId()", [&] { return activeFromXprop() == second->windowId(); }));

  EXPECT_FALSE(windows_->activateApp("NoSuchApp"));
  EXPECT_FALSE(windows_->activateWindow(0x12345));
}

TEST_F(X11Test, ClipboardServesWhatItWroteAndCountsOtherOwners) {
  auto clipboard = makeX11Clipboard(clipboardQueue(), server_->displayName());
  ASSERT_TRUE(clipboard);
  const auto start = clipboard->changeCount();

  ASSERT_TRUE(clipboard->writeText("clip ✓ board"));
  EXPECT_EQ(clipboard->readText(), "clip ✓ board");
  EXPECT_GT(clipboard->changeCount(), start);
  if (test::programAvailable("xclip")) {
    EXPECT_EQ(server_->run({"xclip", "-o", "-selection", "clipboard"}), "clip ✓ board");
  }

  // An empty text is still a text.
  ASSERT_TRUE(clipboard->writeText(""));
  EXPECT_EQ(clipboard->readText(), "");

  const auto beforeOther = clipboard->changeCount();
  auto other = startClient("owner", {"--clipboard", "from another client ✓"});
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->waitForLine("clipboard_owned"));
  EXPECT_TRUE(
      waitUntil("clipboard->changeCount() > beforeOther", [&] { return clipboard->changeCount() > beforeOther; }));
  EXPECT_EQ(clipboard->readText(), "from another client ✓");

  // Taking it back works, and the other client hears that it lost it.
  ASSERT_TRUE(clipboard->writeText("mine again"));
  EXPECT_TRUE(other->waitForLine("clipboard_lost"));
  EXPECT_EQ(clipboard->readText(), "mine again");
}

TEST_F(X11Test, ClipboardReadsNothingWhenNobodyOwnsIt) {
  auto clipboard = makeX11Clipboard(clipboardQueue(), server_->displayName());
  ASSERT_TRUE(clipboard);
  EXPECT_EQ(clipboard->readText(), std::nullopt);
  EXPECT_EQ(clipboard->readSelectedText(), std::nullopt);
}

// PRIMARY beside CLIPBOARD: each served with its own text, and only
// CLIPBOARD moves the count.
TEST_F(X11Test, TheSelectionIsServedAndReadApartFromTheClipboard) {
  if (!test::programAvailable("xclip")) GTEST_SKIP() << "xclip is missing";
  auto clipboard = makeX11Clipboard(clipboardQueue(), server_->displayName());
  ASSERT_TRUE(clipboard);
  ASSERT_TRUE(clipboard->writeText("on the clipboard"));
  const auto count = clipboard->changeCount();
  ASSERT_TRUE(clipboard->writeSelectedText("sélected ✓"));
  EXPECT_EQ(clipboard->changeCount(), count);
  EXPECT_EQ(clipboard->readSelectedText(), "sélected ✓");
  EXPECT_EQ(server_->run({"xclip", "-o", "-selection", "primary"}), "sélected ✓");
  EXPECT_EQ(server_->run({"xclip", "-o", "-selection", "clipboard"}), "on the clipboard");

  // Another client's selection, read through the server.
  ASSERT_TRUE(server_->run({"sh", "-c", "printf %s 'theirs ✓' | xclip -selection primary -i >/dev/null 2>&1"}));
  EXPECT_TRUE(waitUntil("the other client's selection",
                        [&] { return clipboard->readSelectedText() == std::optional<std::string>("theirs ✓"); }));
  EXPECT_EQ(clipboard->readText(), "on the clipboard");
  EXPECT_EQ(clipboard->changeCount(), count);
}

}  // namespace
}  // namespace vantrel
