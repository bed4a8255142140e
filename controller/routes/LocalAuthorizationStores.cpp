#include "controller/routes/LocalAuthorizationStores.h"

#include "core/util/Text.h"
#include "core/util/URL.h"

namespace vantrel {

using FenceStore = VantrelLocalAuthorizationV2LegacyFenceStore;
using FenceState = VantrelLocalAuthorizationV2FenceState;
using Mode = VantrelLocalAuthorizationRolloutMode;
using LAError = VantrelLocalAuthorizationError;

std::optional<std::string> trimmedBoundedIdentifier(std::string_view text, std::size_t maximumBytes) {
  std::string_view trimmed = trimmedWhitespaceAndNewlines(text);
  if (trimmed.empty() || trimmed.size() > maximumBytes) return std::nullopt;
  return std::string(trimmed);
}

FenceStore::Fence FenceStore::Fence::fromJSON(const json::ObjectReader& r) {
  return {r.required<std::string>("hostId"), r.required<std::string>("hostIdentityKey"),
          r.required<std::int64_t>("controllerLegacyFloor")};
}
void FenceStore::Fence::toJSON(const json::ObjectWriter& w) const {
  w.put("hostId", hostId);
  w.put("hostIdentityKey", hostIdentityKey);
  w.put("controllerLegacyFloor", controllerLegacyFloor);
}

Result<std::optional<FenceStore::Fences>, std::variant<TokenStoreError, LAError>> FenceStore::loadFences() const {
  auto stored = tokenStore_->read(VantrelTokenKey::localAuthorizationV2LegacyFences);
  if (!stored) return Unexpected{std::variant<TokenStoreError, LAError>(stored.error())};
  if (!*stored) return std::optional<Fences>();
  const std::string& text = **stored;
  auto refuse = [] { return Unexpected{std::variant<TokenStoreError, LAError>(LAError::updateRequired)}; };
  if (text.size() > kMaximumRecordBytes) return refuse();
  auto fences = json::decode<Fences>(text);
  if (!fences || fences->size() > kMaximumFences) return refuse();
  for (const auto& [name, fence] : *fences) {
    if (name != fence.hostId || fence.controllerLegacyFloor != 2) return refuse();
    auto id = trimmedBoundedIdentifier(fence.hostId, kMaximumHostIdBytes);
    auto key = trimmedBoundedIdentifier(fence.hostIdentityKey, kMaximumIdentityKeyBytes);
    if (!id || *id != fence.hostId || !key || *key != fence.hostIdentityKey) return refuse();
  }
  return std::optional<Fences>(std::move(*fences));
}

FenceState FenceStore::fenceState(std::string_view hostId, const std::optional<std::string>& hostIdentityKey) const {
  auto h = trimmedBoundedIdentifier(hostId, kMaximumHostIdBytes);
  if (!h) return FenceState::unavailable;
  auto fences = loadFences();
  if (!fences) return FenceState::unavailable;
  if (*fences) {
    if (auto it = (*fences)->find(*h); it != (*fences)->end()) {
      if (!hostIdentityKey) return FenceState::identityMismatch;
      auto key = trimmedBoundedIdentifier(*hostIdentityKey, kMaximumIdentityKeyBytes);
      if (!key) return FenceState::identityMismatch;
      return *key == it->second.hostIdentityKey ? FenceState::match : FenceState::identityMismatch;
    }
  }
  auto overflow = tokenStore_->read(VantrelTokenKey::localAuthorizationV2LegacyFenceOverflow);
  if (!overflow || *overflow) return FenceState::unavailable;
  return FenceState::none;
}

LocalAuthorizationStatus FenceStore::markOverflowed() const {
  if (!tokenStore_->write("1", VantrelTokenKey::localAuthorizationV2LegacyFenceOverflow)) {
    return Unexpected{LAError::updateRequired};
  }
  auto back = tokenStore_->read(VantrelTokenKey::localAuthorizationV2LegacyFenceOverflow);
  if (!back || !*back || **back != "1") return Unexpected{LAError::updateRequired};
  return {};
}

LocalAuthorizationStatus FenceStore::recordFence(std::string_view hostId, std::string_view hostIdentityKey) const {
  auto h = trimmedBoundedIdentifier(hostId, kMaximumHostIdBytes);
  auto k = trimmedBoundedIdentifier(hostIdentityKey, kMaximumIdentityKeyBytes);
  if (!h || !k) return Unexpected{LAError::pairingRequired};
  auto loaded = loadFences();
  if (!loaded) return Unexpected{LAError::updateRequired};
  Fences fences = loaded->value_or(Fences{});
  if (auto it = fences.find(*h); it != fences.end()) {
    if (it->second.hostIdentityKey != *k) return Unexpected{LAError::pairingRequired};
  } else {
    auto overflow = tokenStore_->read(VantrelTokenKey::localAuthorizationV2LegacyFenceOverflow);
    if (!overflow || *overflow) return Unexpected{LAError::updateRequired};
    if (fences.size() >= kMaximumFences) {
      if (auto marked = markOverflowed(); !marked) return marked;
      return Unexpected{LAError::updateRequired};
    }
  }
  fences[*h] = Fence{*h, *k, 2};
  auto text = json::encode(fences);
  if (!text) return Unexpected{LAError::updateRequired};
  if (text->size() > kMaximumRecordBytes) {
    if (auto marked = markOverflowed(); !marked) return marked;
    return Unexpected{LAError::updateRequired};
  }
  if (!tokenStore_->write(*text, VantrelTokenKey::localAuthorizationV2LegacyFences)) {
    return Unexpected{LAError::updateRequired};
  }
  auto back = tokenStore_->read(VantrelTokenKey::localAuthorizationV2LegacyFences);
  if (!back || !*back || **back != *text) return Unexpected{LAError::updateRequired};
  return {};
}

VantrelLocalAuthorizationV2Path localAuthorizationV2PathDecision(std::optional<Mode> hostMode, Mode controllerMode,
                                                                 FenceState fenceState) {
  using Path = VantrelLocalAuthorizationV2Path;
  const Mode host = hostMode.value_or(Mode::disabled);
  switch (fenceState) {
    case FenceState::identityMismatch: return Path::refused(LAError::pairingRequired);
    case FenceState::unavailable: return Path::refused(LAError::updateRequired);
    case FenceState::match: return host == Mode::disabled ? Path::refused(LAError::updateRequired) : Path::localV2();
    case FenceState::none: break;
  }
  if (host == Mode::preferV2 || host == Mode::requireV2) return Path::localV2();
  if (host == Mode::advertise) return controllerMode == Mode::disabled ? Path::legacy() : Path::localV2();
  return controllerMode == Mode::requireV2 ? Path::refused(LAError::updateRequired) : Path::legacy();
}

LocalAuthorizationResult<VantrelLocalAuthorizationV2SessionBinding> VantrelLocalAuthorizationV2SessionBinding::make(
    VantrelAuthorizedSession session, std::string hostId, std::string hostIdentityKey) {
  const bool floorFits =
      (session.rolloutMode == Mode::requireV2) ? session.protocolFloor == 2 : session.protocolFloor == 1;
  if (session.hostId != hostId || session.hostIdentityKey != hostIdentityKey || hostIdentityKey.empty() ||
      session.rolloutMode == Mode::disabled || !floorFits) {
    return Unexpected{LAError::pairingRequired};
  }
  return VantrelLocalAuthorizationV2SessionBinding{std::move(hostId), std::move(hostIdentityKey), std::move(session)};
}

std::vector<std::string> VantrelLocalAuthorizationV2PendingEndStore::keys() {
  dropExpired();
  std::vector<std::string> out;
  for (const auto& [key, entry] : entries_) out.push_back(key);
  return out;
}

void VantrelLocalAuthorizationV2PendingEndStore::dropExpired() {
  const double now = now_();
  std::erase_if(entries_, [now](const auto& item) { return !(item.second.expiresAt > now); });
}

LocalAuthorizationStatus VantrelLocalAuthorizationV2PendingEndStore::insert(
    const VantrelLocalAuthorizationV2SessionBinding& binding) {
  dropExpired();
  const std::string key = binding.entryKey();
  if (auto it = entries_.find(key); it != entries_.end()) {
    const auto& held = it->second.binding;
    if (held.hostIdentityKey != binding.hostIdentityKey || held.session.epoch != binding.session.epoch ||
        held.session.controllerId != binding.session.controllerId) {
      return Unexpected{LAError::pairingRequired};
    }
    return {};
  }
  if (entries_.size() >= maximum_) return Unexpected{LAError::resultUncertain};
  entries_.emplace(key, Entry{binding, now_() + retention_});
  return {};
}

std::optional<VantrelLocalAuthorizationV2SessionBinding> VantrelLocalAuthorizationV2PendingEndStore::binding(
    const std::string& key) {
  dropExpired();
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second.binding;
}

void VantrelLocalAuthorizationV2PendingEndStore::remove(const std::string& key, const std::string& sessionId) {
  dropExpired();
  auto it = entries_.find(key);
  if (it != entries_.end() && it->second.binding.session.id == sessionId) entries_.erase(it);
}

bool VantrelLocalAuthorizationV2PendingEndStore::hasCapacity(int count) {
  dropExpired();
  if (count < 0) return false;
  return static_cast<long>(maximum_) - static_cast<long>(entries_.size()) >= count;
}

std::optional<std::string> normalizedOriginHost(const std::optional<std::string>& host) {
  if (!host) return std::nullopt;
  std::string text = asciiLowercased(*host);
  if (text.empty()) return std::nullopt;
  if (text.ends_with('.')) text.pop_back();
  return text;
}

bool sameLocalAuthorizationOrigin(std::string_view discovered, std::string_view advertised) {
  auto a = splitURL(discovered), b = splitURL(advertised);
  if (!a || !b) return false;
  if (asciiLowercased(a->scheme) != "http" || asciiLowercased(b->scheme) != "http") return false;
  auto hostA = normalizedOriginHost(a->host), hostB = normalizedOriginHost(b->host);
  if (!hostA || !hostB || *hostA != *hostB) return false;
  if (!a->port || !b->port || *a->port != *b->port) return false;
  for (const auto* parts : {&*a, &*b}) {
    if (parts->query || parts->fragment) return false;
    if (!parts->path.empty() && parts->path != "/") return false;
  }
  // splitURL keeps user information in the host; refuse any "@" there.
  for (std::string_view text : {discovered, advertised}) {
    auto afterScheme = text.find("//");
    if (afterScheme == std::string_view::npos) return false;
    std::string_view rest = text.substr(afterScheme + 2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace vantrel
