#pragma once
// The host's one reader of sealed commands: it checks an "encrypted_command"
// envelope, opens it with the session's command key and judges the
// plaintext's session, age and replay id. A command stack's executor and its
// low-latency input path read through the stack's one reader, so a replay id
// used on one route is a replay on every route of that owner, while two
// stacks (two readers) still share nothing.
// Thread-safe: the executor calls it on the main actor, the input path on its
// own queue.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/commands/EncryptedCommandReplayCache.h"
#include "core/concurrency/Clock.h"
#include "core/identity/CommandCryptoCache.h"
#include "core/identity/DeviceIdentity.h"
#include "core/model/Commands.h"
#include "core/storage/TokenStore.h"
#include "core/util/Result.h"

namespace vantrel {

// Why a sealed command is not run: a command reason, and for a command that
// would not open, what stopped it.
struct SealedCommandRefusal {
  std::string_view reason;
  std::optional<std::string> error;
};

class SealedCommandReader {
 public:
  struct Limits {
    std::chrono::seconds maxAge{120};
    std::chrono::seconds futureSkew{30};
    std::size_t replayCacheEntries = EncryptedCommandReplayCache::kDefaultMaxEntries;
  };

  // An envelope whose members passed, with the key to open it. A key that
  // could not be had is reported only once the envelope decoded.
  struct Prepared {
    std::string commandBase64;
    std::int64_t byteLength = 0;
    Result<VantrelSessionCommandCrypto, std::string> crypto;
  };

  // No token store: every sealed command is refused as undecryptable. The
  // store and clock must outlive the reader.
  SealedCommandReader(TokenStore* tokenStore, const Clock& clock, Limits limits);
  SealedCommandReader(TokenStore* tokenStore, const Clock& clock);

  // The envelope's members checked, in the executor's order of reasons, and
  // the session's key with its sender taken (the host identity is loaded
  // once). A sender other than `pinnedSenderPublicKey` is refused.
  Result<Prepared, SealedCommandRefusal> prepare(const JSONObject& envelope, const std::string& sessionId,
                                                 const std::optional<std::string>& pinnedSenderPublicKey);
  // The heavy half: touches nothing but its argument, so it runs anywhere.
  static Result<VantrelPlainCommandEnvelope, SealedCommandRefusal> open(const Prepared& prepared);
  // Absent when the opened command belongs to `sessionId`, is fresh and its
  // replay id is unused; the id is then used up.
  std::optional<std::string_view> admit(const VantrelPlainCommandEnvelope& plaintext, const std::string& sessionId);

  // Forgets the host identity, command keys and seen replay ids (the host's
  // credentials were replaced).
  void clear();
  std::size_t replayCacheSize() const;

 private:
  Result<VantrelSessionCommandCrypto, std::string> commandCrypto(std::string_view senderPublicKey,
                                                                 const std::string& sessionId);

  TokenStore* tokenStore_;
  const Clock& clock_;
  Limits limits_;
  mutable std::mutex lock_;
  std::optional<DeviceIdentity> identity_;
  CommandCryptoCache commandKeys_;
  EncryptedCommandReplayCache replayCache_;
};

}  // namespace vantrel
