#pragma once
// Catching up with a session's signals: a bounded snapshot of what was
// already posted, the cursors derived from it, and the cursor object that
// applies signals one after another in call order.
//
// Only async code includes this header (it pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "core/model/Sessions.h"
#include "core/services/APIError.h"
#include "core/util/Result.h"

namespace vantrel {

struct VantrelSignalReplayPolicy {
  // What every reader in the system allows one snapshot.
  static constexpr std::int64_t defaultMaxPages = 16;
  static constexpr std::int64_t defaultMaxSignals = 2048;

  // boundsExceeded: more pages or signals than allowed, or bounds below 1.
  // resumeCursor is the highest sequence collected before stopping (0 when
  // the bounds were refused).
  struct SnapshotError {
    std::int64_t resumeCursor = 0;
    friend bool operator==(const SnapshotError&, const SnapshotError&) = default;
  };

  // The snapshot's own bound, or the fetch's error as it was.
  class SnapshotFailure {
   public:
    SnapshotFailure(SnapshotError error) : error_(error) {}                 // NOLINT
    SnapshotFailure(ControlPlaneError error) : error_(std::move(error)) {}  // NOLINT
    const SnapshotError* boundsExceeded() const { return std::get_if<SnapshotError>(&error_); }
    const ControlPlaneError* fetchError() const { return std::get_if<ControlPlaneError>(&error_); }

   private:
    std::variant<SnapshotError, ControlPlaneError> error_;
  };

  // One page of the session's signals after the cursor (normally a page read
  // of the API client).
  using Fetch =
      std::function<asio::awaitable<Result<std::vector<VantrelSignal>, ControlPlaneError>>(std::int64_t cursor)>;

  // Pages through the signals from cursor 0, one fetch at a time, until a page
  // brings nothing new. Signals with invalid sequences are skipped; the first
  // signal seen with a sequence wins. At most maxPages fetches are made and
  // the last allowed one must bring nothing new. Sorted by sequence.
  static asio::awaitable<Result<std::vector<VantrelSignal>, SnapshotFailure>> collectSnapshot(std::int64_t maxPages,
                                                                                              std::int64_t maxSignals,
                                                                                              Fetch fetch);
  // The cursor from which the newest valid "offer" is read again; 0 without one.
  static std::int64_t cursorBeforeLatestOffer(const std::vector<VantrelSignal>& signals);
  // The highest valid sequence of any type; 0 for none.
  static std::int64_t highestSequence(const std::vector<VantrelSignal>& signals);

  static asio::awaitable<Result<std::int64_t, SnapshotFailure>> snapshotCursorBeforeLatestOffer(std::int64_t maxPages,
                                                                                                std::int64_t maxSignals,
                                                                                                Fetch fetch);
  static asio::awaitable<Result<std::int64_t, SnapshotFailure>> snapshotHighestSequence(std::int64_t maxPages,
                                                                                        std::int64_t maxSignals,
                                                                                        Fetch fetch);

  // A valid sequence newer than a valid previous one (or with none before it).
  static bool shouldApply(std::int64_t sequence, std::optional<std::int64_t> previous);
};

// Keeps a cursor (0 or a valid sequence), moved by advance() and by each
// signal handled through serialized(), and runs the handling operations one at
// a time in the order their serialized() coroutines start. Thread-safe; the
// queued work holds the cursor only weakly, so dropping the last reference
// lets waiting calls return false.
class VantrelSignalCursor : public std::enable_shared_from_this<VantrelSignalCursor> {
 public:
  // Handles one signal; may throw, and may suspend.
  using Operation = std::function<asio::awaitable<void>(VantrelSignal signal)>;

  // Starts at `current` when it is a valid cursor, at 0 otherwise.
  static std::shared_ptr<VantrelSignalCursor> create(std::int64_t current = 0);

  std::int64_t current() const;
  // Raises the cursor to a valid value; lower or invalid values are ignored.
  void advance(std::int64_t to);

  // Waits for every earlier queued operation, then runs `operation` when the
  // signal is newer than the cursor and sets the cursor to its sequence.
  // True when it ran and succeeded, false when skipped. An operation's error
  // is rethrown to its caller and to every call queued behind it while the
  // chain lasts (those do not run); the cursor stays as it was. The first
  // call after the chain drained runs normally.
  asio::awaitable<bool> serialized(VantrelSignal signal, Operation operation);

  // Drops the tail only when it is still the operation with this id.
  void clearTail(std::uint64_t operationID);

  struct Link;  // one queued operation's completion

 private:
  explicit VantrelSignalCursor(std::int64_t current);

  mutable std::mutex mutex_;
  std::int64_t current_ = 0;
  struct Tail {
    std::uint64_t id;
    std::shared_ptr<Link> link;
  };
  std::optional<Tail> tail_;
  std::uint64_t nextOperationID_ = 0;
};

}  // namespace vantrel
