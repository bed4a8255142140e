#pragma once
// The product's own addresses, kept as settings so that a deployment can
// point them elsewhere: the web host of the account, legal and support pages,
// the support mailbox, and the reverse-DNS prefix of the application's
// notification names. An unset key, or a value that is not text, reads as
// the product's own.

#include <optional>
#include <string>
#include <string_view>

#include "controller/routes/ModelError.h"
#include "core/settings/SettingsStore.h"

namespace vantrel {

inline constexpr std::string_view kProductWebHostKey = "vantrel.productWebHost.v1";
inline constexpr std::string_view kSupportMailAddressKey = "vantrel.supportMailAddress.v1";
inline constexpr std::string_view kReverseDNSPrefixKey = "vantrel.reverseDNSPrefix.v1";

inline constexpr std::string_view kDefaultProductWebHost = kProductWebOrigin.substr(kProductWebOrigin.find("//") + 2);
inline constexpr std::string_view kDefaultReverseDNSPrefix = "app.vantrel";

std::string productWebHost(const SettingsStore& settings);
std::string supportMailAddress(const SettingsStore& settings);
std::string reverseDNSPrefix(const SettingsStore& settings);

// "https://" + the web host + `pathAndQuery` ("/account?delete=1"); absent
// when that is not an https address of one host (a host setting holding a
// path, a user name or spaces).
std::optional<std::string> productWebAddress(const SettingsStore& settings, std::string_view pathAndQuery);

}  // namespace vantrel
