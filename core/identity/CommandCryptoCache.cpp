#include "core/identity/CommandCryptoCache.h"

namespace vantrel {

SessionCryptoResult<VantrelSessionCommandCrypto> CommandCryptoCache::cryptoFor(const DeviceIdentity& identity,
                                                                               std::string_view peerPublicKey,
                                                                               std::string_view salt) {
  std::string context;
  context.append(salt).append("|").append(identity.publicKeyBase64URL()).append("|").append(peerPublicKey);
  if (crypto_ && context == context_) return *crypto_;
  auto derived = VantrelSessionCommandCrypto::derive(identity, peerPublicKey, salt);
  if (!derived.ok()) return derived;
  context_ = std::move(context);
  crypto_ = derived.value();
  return derived;
}

void CommandCryptoCache::forget() {
  context_.reset();
  crypto_.reset();
}

}  // namespace vantrel
