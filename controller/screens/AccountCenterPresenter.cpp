#include "controller/screens/AccountCenterPresenter.h"

#include <array>
#include <utility>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/ProductAddresses.h"

namespace vantrel {
namespace {

struct LinkEntry {
  AccountLink link;
  std::string_view raw;
  std::string_view path;
};

constexpr std::array<LinkEntry, 7> kLinks{{{AccountLink::account, "account", "/account"},
                                           {AccountLink::accountDeletion, "accountDeletion", "/account?delete=1"},
                                           {AccountLink::privacyPolicy, "privacyPolicy", "/privacy"},
                                           {AccountLink::termsOfUse, "termsOfUse", "/terms"},
                                           {AccountLink::privacyChoices, "privacyChoices", "/privacy-choices"},
                                           {AccountLink::support, "support", "/support"},
                                           {AccountLink::appLicense, "appLicense", "/eula"}}};

const LinkEntry& entry(AccountLink link) {
  for (const LinkEntry& e : kLinks) {
    if (e.link == link) return e;
  }
  return kLinks.front();
}

}  // namespace

std::string_view accountLinkPath(AccountLink link) { return entry(link).path; }
std::string_view rawValue(AccountLink link) { return entry(link).raw; }

std::optional<AccountLink> accountLinkFromRawValue(std::string_view text) {
  for (const LinkEntry& e : kLinks) {
    if (e.raw == text) return e.link;
  }
  return std::nullopt;
}

AccountLinkAction accountLinkAction(const SettingsStore& settings, AccountLink link) {
  if (auto address = productWebAddress(settings, accountLinkPath(link))) return {std::move(address), std::nullopt};
  return {std::nullopt, std::string(kAccountLinkUnavailableMessage)};
}

std::optional<AccountOpening> openAccount(VantrelAppModel& model) {
  if (model.account().accountHasSavedToken()) {
    auto page = accountLinkAction(model.standardDefaults(), AccountLink::account);
    if (!page.address) return std::nullopt;
    return AccountOpening{std::move(*page.address), false};
  }
  auto url = model.account().prepareAccountSignInURL();
  if (!url) {
    model.recordAccountRefreshFailure(url.error().localizedDescription());
    return std::nullopt;
  }
  return AccountOpening{std::move(*url), true};
}

AccountCenterPresentation presentAccountCenter(std::size_t localMacCount, std::size_t privateMeshRouteCount,
                                               bool hasActiveSession) {
  AccountCenterPresentation out;
  out.title = "Vantrel Account";
  out.description = "Your profile, account access and the product's legal and support pages open in your browser.";
  out.computers = {"desktopcomputer", std::to_string(localMacCount + privateMeshRouteCount) + " computers"};
  out.session = hasActiveSession ? AccountPillPresentation{"display", "Session active"}
                                 : AccountPillPresentation{"lock", "No live session"};
  out.sections.push_back(
      {"Account",
       {{"account-open-profile-button", "Profile and access", "See your profile and the devices that use this account.",
         "person.crop.circle.badge.checkmark", "accentBlue", AccountLink::account},
        {"account-delete-button", "Delete account", "Remove your account and the data kept with it.",
         "person.crop.circle.badge.xmark", "red", AccountLink::accountDeletion}}});
  out.sections.push_back(
      {"Legal and support",
       {{"account-privacy-button", "Privacy policy", "How Vantrel handles your data.", "hand.raised", "blue",
         AccountLink::privacyPolicy},
        {"account-terms-button", "Terms of use",
         "Read the product terms that apply to Vantrel accounts and app access.", "doc.text", "blue",
         AccountLink::termsOfUse},
        {"account-support-button", "Support", "Get help with routes, pairing and sessions.", "lifepreserver", "orange",
         AccountLink::support},
        {"account-privacy-choices-button", "Privacy choices and deletion",
         "Start account deletion, data access, or privacy-choice requests.", "person.crop.circle.badge.xmark", "red",
         AccountLink::privacyChoices},
        {"account-eula-button", "App license", "Review the end user license terms for the App Store build.",
         "doc.plaintext", "blue", AccountLink::appLicense}}});
  return out;
}

}  // namespace vantrel
