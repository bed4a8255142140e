#pragma once
// The set-up form's decisions: which one section it shows, its texts, and
// when registering is possible.

#include <string>
#include <string_view>

#include "core/settings/SettingsStore.h"

namespace vantrel {

struct CloudSetupSection {
  bool registration = false;  // the invite-only registration, else the download pointer
  std::string header;
  std::string footer;
};

CloudSetupSection cloudSetupSection(bool cloudRegistrationVisible);
// Any character counts, white space included.
bool isRegisterEnabled(std::string_view bootstrapToken);
// "<noun> name" and "Register <noun>", as the device list words them too.
std::string namePlaceholder(std::string_view noun);
std::string registerTitle(std::string_view noun);
// The Mac agent's download page on the product's web host, and its label.
// The download page on the product web host the settings name.
std::string macDownloadAddress(const SettingsStore& settings);
std::string macDownloadLabel(const SettingsStore& settings);

}  // namespace vantrel
