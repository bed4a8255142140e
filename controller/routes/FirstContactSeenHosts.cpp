#include "controller/routes/FirstContactSeenHosts.h"

#include <vector>

#include "core/util/Text.h"

namespace vantrel {

ModelResult<std::set<std::string>> VantrelLocalFirstContactSeenHosts::load() const {
  auto stored = tokenStore_->read(VantrelTokenKey::localFirstContactSeenHosts);
  if (!stored) return Unexpected{ModelError(stored.error())};
  if (!*stored) return std::set<std::string>();
  if (!isValidUTF8(**stored)) return std::set<std::string>();
  auto ids = json::decode<std::vector<std::string>>(**stored);
  if (!ids) return Unexpected{ModelError(ids.error())};
  return std::set<std::string>(ids->begin(), ids->end());
}

ModelResult<bool> VantrelLocalFirstContactSeenHosts::contains(std::string_view hostId) const {
  std::string_view trimmed = trimmedWhitespaceAndNewlines(hostId);
  if (trimmed.empty()) return false;
  auto ids = load();
  if (!ids) return Unexpected{ids.error()};
  return ids->count(std::string(trimmed)) > 0;
}

ModelStatus VantrelLocalFirstContactSeenHosts::seedIfNeeded(const HostIdProvider& first, const HostIdProvider& second,
                                                            const HostIdProvider& third) const {
  auto stored = tokenStore_->read(VantrelTokenKey::localFirstContactSeenHosts);
  if (!stored) return Unexpected{ModelError(stored.error())};
  if (*stored) return {};
  std::set<std::string> ids;
  for (const HostIdProvider* provider : {&first, &second, &third}) {
    auto provided = (*provider)();
    if (!provided) return Unexpected{provided.error()};
    for (const std::string& id : *provided) {
      std::string_view trimmed = trimmedWhitespaceAndNewlines(id);
      if (!trimmed.empty()) ids.insert(std::string(trimmed));
    }
  }
  auto text = json::encode(std::vector<std::string>(ids.begin(), ids.end()));
  if (!text) return Unexpected{ModelError::described("The first-contact host record could not be encoded.")};
  if (auto written = tokenStore_->write(*text, VantrelTokenKey::localFirstContactSeenHosts); !written) {
    return Unexpected{ModelError(written.error())};
  }
  return {};
}

}  // namespace vantrel
