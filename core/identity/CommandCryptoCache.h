#pragma once
// Keeps one session's command key and derives again only when the context
// (salt, own key, peer key) changes, so a session's commands cost one key
// agreement. Not thread-safe: each sender or opener keeps its own.

#include <optional>
#include <string>
#include <string_view>

#include "core/identity/SessionCrypto.h"

namespace vantrel {

class CommandCryptoCache {
 public:
  // A failed derivation keeps the key held before.
  SessionCryptoResult<VantrelSessionCommandCrypto> cryptoFor(const DeviceIdentity& identity,
                                                             std::string_view peerPublicKey, std::string_view salt);

  // "<salt>|<own key>|<peer key>" of the key held; absent when none is.
  const std::optional<std::string>& context() const { return context_; }
  void forget();

 private:
  std::optional<std::string> context_;
  std::optional<VantrelSessionCommandCrypto> crypto_;
};

}  // namespace vantrel
