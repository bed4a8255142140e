#pragma once
// The host's record of what happened at its local API and of the peer
// addresses the owner blocked: events newest first, bounded by a count and an
// age, and blocks; all kept in "security-audit.json" in the data folder.
//
// Confined to the main executor: every operation, and the change observer,
// run there. Only the file write runs elsewhere: changes coalesce into at
// most one queued write, which copies the newest state when it runs, so a
// burst of events costs one snapshot at a time, not one per event.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/Clock.h"
#include "core/concurrency/SerialQueue.h"
#include "core/model/SecurityAudit.h"
#include "core/util/Environment.h"

namespace vantrel {

class SecurityAuditStore {
 public:
  static constexpr std::string_view kFileName = "security-audit.json";
  static constexpr std::string_view kPersistQueueLabel = "vantrel.security-audit-persist";
  static constexpr std::string_view kPersistFailedPrefix = "VANTREL_SECURITY_AUDIT_PERSIST_FAILED ";
  static constexpr std::string_view kMaxEventsVariable = "VANTREL_SECURITY_AUDIT_MAX_EVENTS";
  static constexpr std::string_view kRetentionDaysVariable = "VANTREL_SECURITY_AUDIT_RETENTION_DAYS";
  static constexpr std::int64_t kDefaultMaxEvents = 800;
  static constexpr std::int64_t kMinMaxEvents = 100;
  static constexpr std::int64_t kMaxMaxEvents = 5000;
  static constexpr std::int64_t kDefaultRetentionDays = 90;
  static constexpr std::int64_t kMinRetentionDays = 1;
  static constexpr std::int64_t kMaxRetentionDays = 365;
  // What the host's own callers ask `response` for.
  static constexpr std::size_t kSnapshotLimit = 100;

  using ChangeObserver = std::function<void(const SecurityAuditResponse&)>;

  enum class StorageLocationKind { resolved, refusedOwnerAuditLogUnderTests };
  struct StorageLocation {
    StorageLocationKind kind = StorageLocationKind::resolved;
    std::filesystem::path path;
  };

  struct Options {
    // Absent: the owner's file under the data folder (refused in a test process).
    std::optional<std::filesystem::path> storagePath;
    std::int64_t maxEvents = kDefaultMaxEvents;
    std::int64_t retentionDays = kDefaultRetentionDays;
    const Clock* clock = nullptr;  // the system clock when null
    // Where the file writes run, in order (a queue of the blocking-work
    // runtime); every write queued must run, since the destructor waits for
    // them. At most one waits there at any time. Null: each write on its
    // caller, one at a time.
    std::shared_ptr<SerialQueue> persistQueue;
  };

  // The environment's limits, clamped; a malformed value gives the default.
  static std::int64_t configuredMaxEvents(const EnvironmentLookup& environment = processEnvironment());
  static std::int64_t configuredRetentionDays(const EnvironmentLookup& environment = processEnvironment());

  // <data home>/Vantrel/security-audit.json of the current user.
  static std::filesystem::path defaultStoragePath();
  static StorageLocation storageLocation(const std::optional<std::filesystem::path>& given);

  // Loads the file (a missing file gives an empty store; a file that does not
  // decode is moved aside to "security-audit.json.corrupt-<time>" so nothing
  // is lost, and the store starts empty), then prunes. Writes nothing. Null
  // when the location is refused: a test process must name its own file.
  static std::unique_ptr<SecurityAuditStore> open(Options options);

  SecurityAuditStore(const SecurityAuditStore&) = delete;
  SecurityAuditStore& operator=(const SecurityAuditStore&) = delete;
  // Waits for the queued writes.
  ~SecurityAuditStore();

  void setOnChange(ChangeObserver observer) { onChange_ = std::move(observer); }

  SecurityAuditEvent record(std::string_view remoteAddress, std::string_view route, std::string_view method,
                            std::string_view path, std::string_view outcome,
                            std::optional<std::string> detail = std::nullopt,
                            std::optional<std::string> controllerId = std::nullopt,
                            std::optional<std::string> sessionId = std::nullopt);
  SecurityAuditResponse response(std::size_t limit = kSnapshotLimit);
  // No duration, or one below 1 s, blocks forever.
  SecurityBlock block(std::string_view ipAddress, std::optional<std::int64_t> durationSeconds = std::nullopt,
                      std::optional<std::string> reason = std::nullopt);
  void unblock(std::string_view ipAddress);
  SecurityRetentionPolicy updateRetention(std::optional<std::int64_t> maxEvents,
                                          std::optional<std::int64_t> retentionDays);
  std::optional<SecurityBlock> activeBlock(std::string_view address);
  std::vector<SecurityBlock> activeBlocks() const;
  void prune(bool notify);
  void clearExpiredBlocks(bool notify);
  std::optional<std::string> lastBlockablePeerAddress() const;
  // Makes sure a write of the whole state follows: queues one unless one is
  // already waiting, which will then write this change too.
  void persist();

  static std::string normalizedAddress(std::string_view address) { return securityAudit::normalizedAddress(address); }

  SecurityRetentionPolicy retention() const { return {maxEvents_, retentionDays_}; }
  const std::vector<SecurityAuditEvent>& events() const { return events_; }
  const std::filesystem::path& storagePath() const { return storagePath_; }
  // Blocks until every queued write has run: the file then holds the newest state.
  void waitForPendingWrites();

 private:
  struct PersistedState;

  SecurityAuditStore(Options options, std::filesystem::path storagePath);
  void load();
  void changed();
  SecurityAuditEvent makeEvent(std::string remoteAddress, std::string_view route, std::string_view method,
                               std::string_view path, std::string_view outcome, std::optional<std::string> detail,
                               std::optional<std::string> controllerId, std::optional<std::string> sessionId) const;
  // On the persist queue.
  void writeNewestState();
  static void write(const PersistedState& state, const std::filesystem::path& path);

  const Clock& clock_;
  ChangeObserver onChange_;
  std::shared_ptr<SerialQueue> persistQueue_;
  // Writes on their callers when there is no queue.
  std::mutex callerWrites_;
  std::int64_t maxEvents_;
  std::int64_t retentionDays_;
  std::vector<SecurityAuditEvent> events_;
  std::vector<SecurityBlock> blocks_;
  std::filesystem::path storagePath_;
  // Held on the main executor while it changes the four fields above, and by
  // the write job while it copies them; reads on the main executor need none.
  std::mutex stateMutex_;

  // Shared with the jobs, which signal through it after their last use of the store.
  struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    bool queued = false;          // a job waits and has not copied the state yet
    std::size_t outstanding = 0;  // jobs queued or running: at most two
  };
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
};

}  // namespace vantrel
