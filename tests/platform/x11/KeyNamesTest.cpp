#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/x11/KeyNames.h"
#include "platform/x11/WindowSystem.h"

namespace vantrel {
namespace {

struct KeyNameCase {
  const char* name;
  KeySym keysym;  // X11/keysymdef.h
};

// Names a controller may send, in the spellings it uses.
const KeyNameCase kKnownKeys[] = {
    {"a", 0x61},
    {"Page_Down", 0xff56},
    {"page-down", 0xff56},
    {"  PAGE DOWN \n", 0xff56},
    {"minus", 0x2d},
    {"=", 0x3d},
    {"\\", 0x5c},
    {"`", 0x60},
    {"Return", 0xff0d},
    {"enter", 0xff0d},
    {"delete", 0xff08},          // the backspace key
    {"forward_delete", 0xffff},  // the key labelled Delete on Linux keyboards
    {"command", 0xffe3},         // Command acts as Control on Linux
    {"option", 0xffe9},
    {"right option", 0xffea},
    {"F20", 0xffd1},
    {"volumeUp", 0x1008ff13},
    {"function", 0},  // known, with nothing to press on Linux
};

struct UnknownKeyCase {
  const char* name;
  const char* reason;
};

const UnknownKeyCase kUnknownKeys[] = {
    {"-", "normalizes to the empty name"},
    {"_", "normalizes to the empty name"},
    {" ", "normalizes to the empty name"},
    {"", "empty"},
    {"insert", "no insert key in the table"},
    {"rightcommand", "no right-hand command key"},
    {"keypad1", "no keypad keys"},
    {"f21", "beyond the function keys"},
};

TEST(KeyNamesTest, KnownNamesMapToKeysymsAfterNormalization) {
  for (const auto& c : kKnownKeys) {
    auto entry = keyForName(c.name);
    ASSERT_TRUE(entry.has_value()) << c.name;
    EXPECT_EQ(entry->keysym, c.keysym) << c.name;
  }
}

TEST(KeyNamesTest, UnknownNamesHaveNoKey) {
  for (const auto& c : kUnknownKeys) {
    EXPECT_FALSE(keyForName(c.name).has_value()) << '"' << c.name << "\": " << c.reason;
  }
}

TEST(KeyNamesTest, TableNamesAreNormalizedAndUnique) {
  std::vector<std::string> seen;
  for (const auto& entry : keyNameTable()) {
    EXPECT_EQ(normalizedKeyName(entry.name), entry.name);
    for (const auto& s : seen) EXPECT_NE(s, entry.name);
    seen.emplace_back(entry.name);
  }
  EXPECT_EQ(keyForName("Page_Down")->virtualKeyCode, 121);
}

TEST(KeyNamesTest, WireModifiersMapToLinuxModifiers) {
  const std::vector<std::string> names = {"Cmd", "SHIFT", "hyper", "shift"};
  EXPECT_EQ(modifiersForWireNames(names), (ModifierSet{Modifier::control, Modifier::shift}));

  EXPECT_EQ(modifierForWireName("command"), Modifier::control);
  EXPECT_EQ(modifierForWireName("META"), Modifier::control);
  EXPECT_EQ(modifierForWireName("ctrl"), Modifier::control);
  EXPECT_EQ(modifierForWireName("Option"), Modifier::alt);
  EXPECT_EQ(modifierForWireName("alt"), Modifier::alt);
  // The function modifier is dropped; names are lower-cased but not trimmed.
  EXPECT_FALSE(modifierForWireName("fn"));
  EXPECT_FALSE(modifierForWireName("function"));
  EXPECT_FALSE(modifierForWireName(" shift"));
}

TEST(KeyNamesTest, ModifiersPressInFixedOrder) {
  const ModifierSet set{Modifier::alt, Modifier::shift, Modifier::control};
  EXPECT_EQ(orderedModifiers(set), (std::vector<Modifier>{Modifier::shift, Modifier::control, Modifier::alt}));
  EXPECT_EQ(modifierKeysym(Modifier::control), 0xffe3u);
}

TEST(KeyNamesTest, TypedCharactersUseLatin1OrUnicodeKeysyms) {
  EXPECT_EQ(keysymForCodePoint(U'a'), 0x61u);
  EXPECT_EQ(keysymForCodePoint(U'é'), 0xe9u);
  EXPECT_EQ(keysymForCodePoint(U'€'), 0x10020acu);
  EXPECT_EQ(keysymForCodePoint(U'😀'), 0x101f600u);
  EXPECT_EQ(keysymForCodePoint(U'\n'), 0xff0du);
  EXPECT_EQ(keysymForCodePoint(U'\t'), 0xff09u);
}

TEST(AppsFromWindowsTest, GroupsWindowsByClassInFirstSeenOrder) {
  std::vector<WindowRecord> windows(4);
  windows[0] = {1, "Doc", "Editor", "editor", std::nullopt, false, {}};
  windows[1] = {2, "Shell", "Term", "term", 42, true, {}};
  windows[2] = {3, "Doc 2", "Editor", "editor", 7, false, {}};
  windows[3] = {4, "No class", "", "", 9, false, {}};
  const auto apps = appsFromWindows(windows);
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].appId, "Editor");
  EXPECT_EQ(apps[0].windows, (std::vector<WindowId>{1, 3}));
  EXPECT_EQ(apps[0].pid, 7);  // the first window that reports one
  EXPECT_FALSE(apps[0].active);
  EXPECT_EQ(apps[1].appId, "Term");
  EXPECT_TRUE(apps[1].active);
}

}  // namespace
}  // namespace vantrel
