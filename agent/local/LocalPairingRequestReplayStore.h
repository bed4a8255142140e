#pragma once
// Makes each signed local request's nonce usable once. Consumed nonces are
// kept in an SQLite file ("local-pairing-request-replay.sqlite3" in the token
// store folder) until their expiry, so a nonce stays spent across a crash or
// relaunch and against another process on the same file. Without a file the
// store is in memory and protects only this process.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/concurrency/Clock.h"
#include "core/util/Result.h"

struct sqlite3;

namespace vantrel {

// Any failure of the database; requests fail closed with
// "local_pairing_replay_state_unreadable".
struct LocalPairingReplayStateError {
  static constexpr std::string_view reason = "local_pairing_replay_state_unreadable";
  std::string detail;  // for logs: which step, and SQLite's message
};

// How the control plane consumes nonces, so another store can be injected.
class LocalPairingRequestReplayConsuming {
 public:
  virtual ~LocalPairingRequestReplayConsuming() = default;
  // True when the nonce was fresh and is now recorded; false when it was used
  // already or its expiry is not after `now`.
  virtual Result<bool, LocalPairingReplayStateError> consume(std::string_view nonce,
                                                             std::string_view controllerPublicKey,
                                                             Clock::WallTime expiresAt, Clock::WallTime now) = 0;
};

class LocalPairingRequestReplayStore final : public LocalPairingRequestReplayConsuming {
 public:
  static constexpr std::string_view fileName = "local-pairing-request-replay.sqlite3";
  static constexpr std::string_view inMemoryPath = ":memory:";

  // `path` is a file (created owner-only, its folder 0700) or ":memory:".
  // Nothing is opened until the first consumption.
  explicit LocalPairingRequestReplayStore(std::filesystem::path path);
  // An in-memory store.
  LocalPairingRequestReplayStore();
  ~LocalPairingRequestReplayStore() override;
  LocalPairingRequestReplayStore(const LocalPairingRequestReplayStore&) = delete;
  LocalPairingRequestReplayStore& operator=(const LocalPairingRequestReplayStore&) = delete;

  // <token store folder>/local-pairing-request-replay.sqlite3
  static std::filesystem::path pathInTokenStoreDirectory(const std::filesystem::path& tokenStoreDirectory);

  const std::filesystem::path& path() const { return path_; }

  // One at a time: one immediate transaction sweeps rows that expired before
  // this second and inserts the nonce's key.
  Result<bool, LocalPairingReplayStateError> consume(std::string_view nonce, std::string_view controllerPublicKey,
                                                     Clock::WallTime expiresAt, Clock::WallTime now) override;

  // SHA-256 of the key text, one NUL and the nonce text; the raw nonce is
  // never stored.
  static std::string nonceKey(std::string_view controllerPublicKey, std::string_view nonce);

 private:
  struct Connection;
  Result<sqlite3*, LocalPairingReplayStateError> openConnection();

  std::mutex mutex_;
  std::filesystem::path path_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace vantrel
