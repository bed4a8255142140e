#include "agent/status/DeepLinks.h"

#include <algorithm>

#include "core/api/NativeAccountSignIn.h"
#include "core/util/Text.h"
#include "core/util/URL.h"

namespace vantrel {
namespace {

struct Classified {
  std::string scheme;  // lower-cased; empty without one
  std::string host;    // lower-cased; empty without one
  std::optional<std::string> query;
};

Classified classify(std::string_view url) {
  Classified result;
  if (auto parts = splitURL(url)) {
    result.scheme = asciiLowercased(parts->scheme);
    result.host = asciiLowercased(parts->host.value_or(""));
    result.query = parts->query;
  }
  return result;
}

bool isOneOf(const std::string& text, std::initializer_list<const char*> choices) {
  return std::any_of(choices.begin(), choices.end(), [&](const char* choice) { return text == choice; });
}

}  // namespace

VantrelMacAppDeepLink::VantrelMacAppDeepLink(std::string_view url) {
  Classified c = classify(url);
  if (!isOneOf(c.scheme, {"vantrel-mac", "vantrel"})) return;
  if (c.host == "account" && c.scheme == "vantrel-mac") {
    kind = Kind::account;
    this->url = std::string(url);
  } else if (isOneOf(c.host, {"controller", "open-controller", "open"})) {
    kind = Kind::showController;
  } else if (isOneOf(c.host, {"diagnostics", "host-diagnostics", "status"})) {
    kind = Kind::showDiagnostics;
  }
}

const char* VantrelMacAppDeepLink::logWord() const {
  switch (kind) {
    case Kind::account: return "account";
    case Kind::showController: return "controller";
    case Kind::showDiagnostics: return "diagnostics";
    case Kind::ignored: break;
  }
  return "ignored";
}

VantrelMacAccountCallback::VantrelMacAccountCallback(std::string_view url) {
  Classified c = classify(url);
  if (c.scheme != "vantrel-mac" || c.host != "account") return;
  for (const URLQueryPair& pair : queryPairs(c.query.value_or(""))) {
    if (isOneOf(asciiLowercased(pair.name), {"access_token", "token", "workos_access_token"})) {
      kind = Kind::updateRequired;
      return;
    }
  }
  kind = Kind::authorization;
  this->url = std::string(url);
}

bool isSetupLink(std::string_view url) {
  const Classified c = classify(url);
  return c.scheme == "vantrel" && c.query && !c.query->empty();
}

const std::string& accountPageURL() {
  static const std::string url = std::string(VantrelNativeAccountLogin::kDefaultWebOrigin) + "/account";
  return url;
}

}  // namespace vantrel
