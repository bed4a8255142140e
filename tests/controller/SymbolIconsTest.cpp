#include <gtest/gtest.h>

#include "controller/screens/SymbolIcons.h"

namespace vantrel {
namespace {

TEST(SymbolIconsTest, MapsSymbolNamesToThemeIcons) {
  const struct {
    const char* symbol;
    const char* icon;
  } cases[] = {
      {"info.circle.fill", "dialog-information"},
      {"exclamationmark.triangle.fill", "dialog-warning"},
      {"chevron.right", "go-next"},
      {"chevron.up.chevron.down", "pan-down"},
      {"wifi", "network-wireless"},
      {"network.slash", "network-offline"},
      {"arrow.clockwise", "view-refresh"},
      {"desktopcomputer", "computer"},
      {"mic", "audio-input-microphone"},
      {"gamecontroller", "input-gaming"},
      {"checkmark", "object-select"},
      {"lock", "changes-prevent"},
      {"display", "video-display"},
      {"lifepreserver", "help-browser"},
      {"envelope", "mail-unread"},
      {"hourglass", "process-working"},
      {"arrow.down.app", "software-update-available"},
      {"keyboard", "input-keyboard"},
      {"magnifyingglass", "edit-find"},
      {"1.circle", "media-record"},
      {"wifi.slash", "network-wireless-offline"},
      {"person.crop.circle.badge.checkmark", "avatar-default"},
      {"nosign", "action-unavailable"},
      {"xmark.circle", "edit-delete"},
      {"shield", "security-medium"},
      {"trash", "user-trash"},
      {"sparkles", "starred"},
      {"film", "video-x-generic"},
      {"photo", "image-x-generic"},
      {"no.such.symbol", "image-missing"},
      {"", "image-missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(themeIconName(c.symbol), c.icon) << c.symbol;
}

}  // namespace
}  // namespace vantrel
