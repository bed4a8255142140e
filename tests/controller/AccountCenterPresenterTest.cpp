// The account screen's pills, rows and links, and the product addresses
// they are built on.
#include <gtest/gtest.h>

#include "controller/screens/AccountCenterPresenter.h"
#include "controller/screens/ProductAddresses.h"

namespace vantrel {
namespace {

TEST(AccountCenterPresenterTest, PillsCountComputersAndFollowTheSession) {
  const struct {
    std::size_t local, mesh;
    const char* label;
  } counts[] = {{0, 0, "0 computers"}, {1, 0, "1 computers"}, {0, 1, "1 computers"}, {2, 1, "3 computers"}};
  for (const auto& c : counts) EXPECT_EQ(presentAccountCenter(c.local, c.mesh, false).computers.label, c.label);
  const auto idle = presentAccountCenter(0, 0, false);
  EXPECT_EQ(idle.computers.icon, "desktopcomputer");
  EXPECT_EQ(idle.session.icon, "lock");
  EXPECT_EQ(idle.session.label, "No live session");
  const auto live = presentAccountCenter(0, 0, true);
  EXPECT_EQ(live.session.icon, "display");
  EXPECT_EQ(live.session.label, "Session active");
}

TEST(AccountCenterPresenterTest, RowsOpenTheirPagesOnTheWebHost) {
  MemorySettingsStore settings;
  const auto p = presentAccountCenter(0, 0, false);
  ASSERT_EQ(p.sections.size(), 2u);
  EXPECT_EQ(p.sections[0].title, "Account");
  EXPECT_EQ(p.sections[1].title, "Legal and support");
  const struct {
    const char* identifier;
    const char* title;
    const char* icon;
    const char* address;
  } rows[] = {
      {"account-open-profile-button", "Profile and access", "person.crop.circle.badge.checkmark",
       "https://vantrel.app/account"},
      {"account-delete-button", "Delete account", "person.crop.circle.badge.xmark",
       "https://vantrel.app/account?delete=1"},
      {"account-privacy-button", "Privacy policy", "hand.raised", "https://vantrel.app/privacy"},
      {"account-terms-button", "Terms of use", "doc.text", "https://vantrel.app/terms"},
      {"account-support-button", "Support", "lifepreserver", "https://vantrel.app/support"},
      {"account-privacy-choices-button", "Privacy choices and deletion", "person.crop.circle.badge.xmark",
       "https://vantrel.app/privacy-choices"},
      {"account-eula-button", "App license", "doc.plaintext", "https://vantrel.app/eula"},
  };
  std::vector<AccountRowPresentation> shown = p.sections[0].rows;
  shown.insert(shown.end(), p.sections[1].rows.begin(), p.sections[1].rows.end());
  ASSERT_EQ(shown.size(), std::size(rows));
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].identifier, rows[i].identifier);
    EXPECT_EQ(shown[i].title, rows[i].title);
    EXPECT_EQ(shown[i].icon, rows[i].icon);
    EXPECT_FALSE(shown[i].subtitle.empty()) << rows[i].identifier;
    EXPECT_EQ(accountLinkAction(settings, shown[i].link).address, rows[i].address);
    EXPECT_EQ(accountLinkFromRawValue(rawValue(shown[i].link)), shown[i].link);
  }
  EXPECT_EQ(shown[3].subtitle, "Read the product terms that apply to Vantrel accounts and app access.");
  EXPECT_FALSE(accountLinkFromRawValue("elsewhere"));
}

// The web host is a setting: another host moves every page, and one that
// does not make an address shows the notice instead of opening anything.
TEST(AccountCenterPresenterTest, TheWebHostSettingMovesLinksOrMakesThemUnavailable) {
  MemorySettingsStore settings;
  ASSERT_TRUE(settings.setString(kProductWebHostKey, "accounts.example.test"));
  EXPECT_EQ(accountLinkAction(settings, AccountLink::accountDeletion).address,
            "https://accounts.example.test/account?delete=1");
  const char* broken[] = {"", "evil.test/phish?", "user@evil.test", "two hosts", "host:99", "host#frag"};
  for (const char* host : broken) {
    ASSERT_TRUE(settings.setString(kProductWebHostKey, host));
    const auto action = accountLinkAction(settings, AccountLink::account);
    EXPECT_FALSE(action.address) << host;
    EXPECT_EQ(action.notice, "That account link is not available in this build.") << host;
  }
}

TEST(ProductAddressesTest, SettingsHoldTheProductsOwnAddressesByDefault) {
  MemorySettingsStore settings;
  EXPECT_EQ(productWebHost(settings), "vantrel.app");
  EXPECT_EQ(supportMailAddress(settings), "support@vantrel.app");
  EXPECT_EQ(reverseDNSPrefix(settings), "app.vantrel");
  ASSERT_TRUE(settings.setString(kSupportMailAddressKey, "help@example.test"));
  ASSERT_TRUE(settings.setString(kReverseDNSPrefixKey, "test.example"));
  ASSERT_TRUE(settings.setBool(kProductWebHostKey, true));
  EXPECT_EQ(supportMailAddress(settings), "help@example.test");
  EXPECT_EQ(reverseDNSPrefix(settings), "test.example");
  EXPECT_EQ(productWebHost(settings), "vantrel.app");
}

}  // namespace
}  // namespace vantrel
