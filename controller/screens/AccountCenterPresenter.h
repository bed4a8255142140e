#pragma once
// The account screen's summary pills, rows and links: every row opens a
// fixed page on the product's web host; a link that cannot be formed from
// the host setting becomes the screen's notice instead.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/SettingsStore.h"

namespace vantrel {

class VantrelAppModel;

enum class AccountLink { account, accountDeletion, privacyPolicy, termsOfUse, privacyChoices, support, appLicense };

// "/account", "/account?delete=1", "/privacy", "/terms", "/privacy-choices",
// "/support", "/eula".
std::string_view accountLinkPath(AccountLink link);
std::optional<AccountLink> accountLinkFromRawValue(std::string_view text);
std::string_view rawValue(AccountLink link);

inline constexpr std::string_view kAccountLinkUnavailableMessage = "That account link is not available in this build.";

// What pressing a row does: open `address`, or show `notice`.
struct AccountLinkAction {
  std::optional<std::string> address;
  std::optional<std::string> notice;
};
AccountLinkAction accountLinkAction(const SettingsStore& settings, AccountLink link);

// The account rows of the route lists: signed in, the account page;
// otherwise a new browser sign-in, refused while an account replacement
// waits for the user. A refusal is recorded on the model and opens nothing.
struct AccountOpening {
  std::string address;
  // The address starts a sign-in: one it could not open is forgotten.
  bool signIn = false;
};
std::optional<AccountOpening> openAccount(VantrelAppModel& model);

struct AccountPillPresentation {
  std::string icon;
  std::string label;
};

struct AccountRowPresentation {
  std::string identifier;
  std::string title;
  std::string subtitle;
  std::string icon;
  std::string tint;  // a colour name of the shared style
  AccountLink link = AccountLink::account;
};

struct AccountSectionPresentation {
  std::string title;
  std::vector<AccountRowPresentation> rows;
};

struct AccountCenterPresentation {
  std::string title;
  std::string description;
  AccountPillPresentation computers;
  AccountPillPresentation session;
  std::vector<AccountSectionPresentation> sections;
};

// Computers: the local Macs and the saved Private Mesh routes together.
AccountCenterPresentation presentAccountCenter(std::size_t localMacCount, std::size_t privateMeshRouteCount,
                                               bool hasActiveSession);

}  // namespace vantrel
