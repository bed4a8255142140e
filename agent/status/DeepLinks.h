#pragma once
// URLs that bring the agent forward in a given place: the account sign-in
// callback, the controller window, the status window; and the setup links
// the controller window imports.

#include <string>
#include <string_view>
#include <variant>

namespace vantrel {

struct VantrelMacAppDeepLink {
  enum class Kind { account, showController, showDiagnostics, ignored };
  Kind kind = Kind::ignored;
  std::string url;  // the account callback, unchanged

  explicit VantrelMacAppDeepLink(std::string_view url);
  const char* logWord() const;
  friend bool operator==(const VantrelMacAppDeepLink&, const VantrelMacAppDeepLink&) = default;
};

struct VantrelMacAccountCallback {
  enum class Kind { authorization, updateRequired, ignored };
  Kind kind = Kind::ignored;
  std::string url;  // for authorization, unchanged

  explicit VantrelMacAccountCallback(std::string_view url);
  friend bool operator==(const VantrelMacAccountCallback&, const VantrelMacAccountCallback&) = default;
};

// A link of the "vantrel" scheme with a query: a setup link (route address,
// pairing code), which only the controller window can import. It is no deep
// link into the agent, which classifies it as ignored.
bool isSetupLink(std::string_view url);

// The hosted account page the sign-in opens.
const std::string& accountPageURL();

}  // namespace vantrel
