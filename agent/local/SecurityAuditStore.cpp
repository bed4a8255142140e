#include "agent/local/SecurityAuditStore.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <system_error>

#include "core/identity/UUID.h"
#include "core/json/Json.h"
#include "core/storage/FileTokenStore.h"
#include "core/storage/TestProcess.h"
#include "core/util/DecimalInteger.h"
#include "core/util/ISO8601.h"
#include "core/util/PrivateFile.h"
#include "core/util/Text.h"
#include "core/util/URLEncoding.h"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

std::int64_t clampMaxEvents(std::int64_t value) {
  return std::clamp(value, SecurityAuditStore::kMinMaxEvents, SecurityAuditStore::kMaxMaxEvents);
}

std::int64_t clampRetentionDays(std::int64_t value) {
  return std::clamp(value, SecurityAuditStore::kMinRetentionDays, SecurityAuditStore::kMaxRetentionDays);
}

std::int64_t configured(const EnvironmentLookup& environment, std::string_view name, std::int64_t fallback,
                        std::int64_t (*clamp)(std::int64_t)) {
  auto text = environment(name);
  if (!text) return fallback;
  auto value = signedDecimalInteger(*text);
  return value ? clamp(*value) : fallback;
}

}  // namespace

struct SecurityAuditStore::PersistedState {
  std::vector<SecurityAuditEvent> events;
  std::vector<SecurityBlock> blocks;
  std::optional<std::int64_t> maxEvents;
  std::optional<std::int64_t> retentionDays;

  static PersistedState fromJSON(const json::ObjectReader& r) {
    return PersistedState{r.required<std::vector<SecurityAuditEvent>>("events"),
                          r.required<std::vector<SecurityBlock>>("blocks"), r.optional<std::int64_t>("maxEvents"),
                          r.optional<std::int64_t>("retentionDays")};
  }
  void toJSON(const json::ObjectWriter& w) const {
    w.put("blocks", blocks);
    w.put("events", events);
    w.put("maxEvents", maxEvents);
    w.put("retentionDays", retentionDays);
  }
};

std::int64_t SecurityAuditStore::configuredMaxEvents(const EnvironmentLookup& environment) {
  return configured(environment, kMaxEventsVariable, kDefaultMaxEvents, clampMaxEvents);
}

std::int64_t SecurityAuditStore::configuredRetentionDays(const EnvironmentLookup& environment) {
  return configured(environment, kRetentionDaysVariable, kDefaultRetentionDays, clampRetentionDays);
}

fs::path SecurityAuditStore::defaultStoragePath() {
  auto homes = VantrelOwnerCredentialPaths::currentHomeDirectories();
  const fs::path home = homes.empty() ? fs::path("/") : homes.front();
  return VantrelOwnerCredentialPaths::dataHomeDirectory(home, VantrelOwnerCredentialPaths::processXDGDataHome()) /
         "Vantrel" / std::string(kFileName);
}

SecurityAuditStore::StorageLocation SecurityAuditStore::storageLocation(const std::optional<fs::path>& given) {
  if (given) return {StorageLocationKind::resolved, *given};
  const auto path = defaultStoragePath();
  if (VantrelTestProcess::isRunningTests()) return {StorageLocationKind::refusedOwnerAuditLogUnderTests, path};
  return {StorageLocationKind::resolved, path};
}

std::unique_ptr<SecurityAuditStore> SecurityAuditStore::open(Options options) {
  auto location = storageLocation(options.storagePath);
  if (location.kind != StorageLocationKind::resolved) return nullptr;
  std::unique_ptr<SecurityAuditStore> store(new SecurityAuditStore(std::move(options), location.path));
  store->load();
  return store;
}

SecurityAuditStore::SecurityAuditStore(Options options, fs::path storagePath)
    : clock_(options.clock ? *options.clock : SystemClock::shared()),
      persistQueue_(std::move(options.persistQueue)),
      maxEvents_(clampMaxEvents(options.maxEvents)),
      retentionDays_(clampRetentionDays(options.retentionDays)),
      storagePath_(std::move(storagePath)) {}

SecurityAuditStore::~SecurityAuditStore() { waitForPendingWrites(); }

void SecurityAuditStore::load() {
  const FileRead read = readWholeFile(storagePath_);
  if (read.outcome == FileRead::Outcome::read) {
    auto decoded = json::decode<PersistedState>(read.bytes);
    if (decoded.ok()) {
      if (decoded->maxEvents) maxEvents_ = clampMaxEvents(*decoded->maxEvents);
      if (decoded->retentionDays) retentionDays_ = clampRetentionDays(*decoded->retentionDays);
      events_ = std::move(decoded->events);
      if (events_.size() > static_cast<std::size_t>(maxEvents_)) events_.resize(static_cast<std::size_t>(maxEvents_));
      blocks_ = std::move(decoded->blocks);
    } else {
      // The next write would replace it: keep the owner's record beside it.
      auto aside = storagePath_;
      aside += ".corrupt-" +
               std::to_string(
                   std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wallNow().time_since_epoch()).count());
      std::error_code error;
      fs::rename(storagePath_, aside, error);
      if (error) {
        std::fprintf(stderr, "Cannot set aside the unreadable %s: %s\n", storagePath_.c_str(), error.message().c_str());
      }
    }
  }
  prune(false);
  clearExpiredBlocks(false);
}

SecurityAuditEvent SecurityAuditStore::makeEvent(std::string remoteAddress, std::string_view route,
                                                 std::string_view method, std::string_view path,
                                                 std::string_view outcome, std::optional<std::string> detail,
                                                 std::optional<std::string> controllerId,
                                                 std::optional<std::string> sessionId) const {
  // Whatever a peer sent is kept, but as UTF-8: one text the file cannot hold
  // would stop every later write.
  auto text = [](std::string_view value) { return percentEscapedUnlessUTF8(value); };
  auto optionalText = [&](const std::optional<std::string>& value) -> std::optional<std::string> {
    if (!value) return std::nullopt;
    return text(*value);
  };
  return SecurityAuditEvent{std::string(securityAudit::kEventIdPrefix) + randomUUIDString(),
                            VantrelISO8601::format(clock_.wallNow()),
                            text(remoteAddress),
                            text(route),
                            text(method),
                            text(path),
                            text(outcome),
                            optionalText(detail),
                            optionalText(controllerId),
                            optionalText(sessionId)};
}

void SecurityAuditStore::changed() {
  persist();
  if (onChange_) onChange_(response(kSnapshotLimit));
}

SecurityAuditEvent SecurityAuditStore::record(std::string_view remoteAddress, std::string_view route,
                                              std::string_view method, std::string_view path, std::string_view outcome,
                                              std::optional<std::string> detail,
                                              std::optional<std::string> controllerId,
                                              std::optional<std::string> sessionId) {
  auto event = makeEvent(normalizedAddress(remoteAddress), route, method, path, outcome, std::move(detail),
                         std::move(controllerId), std::move(sessionId));
  {
    std::lock_guard lock(stateMutex_);
    events_.insert(events_.begin(), event);
  }
  prune(false);
  changed();
  return event;
}

SecurityAuditResponse SecurityAuditStore::response(std::size_t limit) {
  clearExpiredBlocks(false);
  SecurityAuditResponse out;
  out.generatedAt = VantrelISO8601::format(clock_.wallNow());
  out.events.assign(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(std::min(limit, events_.size())));
  out.blocks = activeBlocks();
  out.logPath = storagePath_.string();
  out.retention = retention();
  return out;
}

SecurityBlock SecurityAuditStore::block(std::string_view ipAddress, std::optional<std::int64_t> durationSeconds,
                                        std::optional<std::string> reason) {
  const std::string address = normalizedAddress(ipAddress);
  const auto now = clock_.wallNow();
  SecurityBlock block{address, VantrelISO8601::format(now), std::nullopt, std::move(reason)};
  if (durationSeconds && *durationSeconds >= 1) {
    block.expiresAt = VantrelISO8601::format(now + std::chrono::seconds(*durationSeconds));
  }
  auto event = makeEvent(address, securityAudit::route::kSecurityMonitor, "POST", securityAudit::kBlocksPath,
                         securityAudit::outcome::kBlockAdded, securityAudit::blockAddedDetail(block.expiresAt),
                         std::nullopt, std::nullopt);
  {
    std::lock_guard lock(stateMutex_);
    std::erase_if(blocks_, [&](const SecurityBlock& b) { return normalizedAddress(b.ipAddress) == address; });
    blocks_.insert(blocks_.begin(), block);
    events_.insert(events_.begin(), std::move(event));
  }
  prune(false);
  changed();
  return block;
}

void SecurityAuditStore::unblock(std::string_view ipAddress) {
  const std::string address = normalizedAddress(ipAddress);
  auto event = makeEvent(address, securityAudit::route::kSecurityMonitor, "POST",
                         std::string(securityAudit::kBlocksPath) + "/remove", securityAudit::outcome::kBlockRemoved,
                         std::string(securityAudit::detail::kManualUnblock), std::nullopt, std::nullopt);
  {
    std::lock_guard lock(stateMutex_);
    std::erase_if(blocks_, [&](const SecurityBlock& b) { return normalizedAddress(b.ipAddress) == address; });
    events_.insert(events_.begin(), std::move(event));
  }
  prune(false);
  changed();
}

SecurityRetentionPolicy SecurityAuditStore::updateRetention(std::optional<std::int64_t> maxEvents,
                                                            std::optional<std::int64_t> retentionDays) {
  {
    std::lock_guard lock(stateMutex_);
    if (maxEvents) maxEvents_ = clampMaxEvents(*maxEvents);
    if (retentionDays) retentionDays_ = clampRetentionDays(*retentionDays);
  }
  prune(false);
  changed();
  return retention();
}

std::vector<SecurityBlock> SecurityAuditStore::activeBlocks() const {
  const auto now = clock_.wallNow();
  std::vector<SecurityBlock> out;
  for (const auto& b : blocks_) {
    if (b.isActive(now)) out.push_back(b);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const SecurityBlock& a, const SecurityBlock& b) { return a.blockedAt > b.blockedAt; });
  return out;
}

std::optional<SecurityBlock> SecurityAuditStore::activeBlock(std::string_view address) {
  clearExpiredBlocks(false);
  const std::string key = normalizedAddress(address);
  for (auto& b : activeBlocks()) {
    if (normalizedAddress(b.ipAddress) == key) return b;
  }
  return std::nullopt;
}

void SecurityAuditStore::prune(bool notify) {
  const std::size_t before = events_.size();
  const auto cutoff = clock_.wallNow() - std::chrono::hours(24 * retentionDays_);
  auto aged = [&](const SecurityAuditEvent& event) {
    auto at = VantrelISO8601::parse(event.occurredAt);
    return at && *at < cutoff;  // an unreadable date never ages out
  };
  {
    std::lock_guard lock(stateMutex_);
    std::erase_if(events_, aged);
    if (events_.size() > static_cast<std::size_t>(maxEvents_)) events_.resize(static_cast<std::size_t>(maxEvents_));
  }
  if (notify && events_.size() != before) changed();
}

void SecurityAuditStore::clearExpiredBlocks(bool notify) {
  const std::size_t before = blocks_.size();
  const auto now = clock_.wallNow();
  {
    std::lock_guard lock(stateMutex_);
    std::erase_if(blocks_, [&](const SecurityBlock& b) { return !b.isActive(now); });
  }
  if (notify && blocks_.size() != before) changed();
}

std::optional<std::string> SecurityAuditStore::lastBlockablePeerAddress() const {
  for (const auto& event : events_) {
    if (securityAudit::isBlockablePeer(event)) return event.remoteAddress;
  }
  return std::nullopt;
}

void SecurityAuditStore::persist() {
  {
    std::lock_guard lock(pending_->mutex);
    if (pending_->queued) return;
    pending_->queued = true;
    ++pending_->outstanding;
  }
  // The store outlives the job: its destructor waits for `outstanding`.
  auto job = [this, pending = pending_] {
    writeNewestState();
    std::lock_guard lock(pending->mutex);
    --pending->outstanding;
    pending->done.notify_all();
  };
  if (persistQueue_) {
    persistQueue_->post(std::move(job));
  } else {
    std::lock_guard lock(callerWrites_);
    job();
  }
}

void SecurityAuditStore::writeNewestState() {
  {
    // Before the copy: a change made after it queues the next write.
    std::lock_guard lock(pending_->mutex);
    pending_->queued = false;
  }
  PersistedState state;
  {
    std::lock_guard lock(stateMutex_);
    state = PersistedState{events_, blocks_, maxEvents_, retentionDays_};
  }
  write(state, storagePath_);
}

void SecurityAuditStore::waitForPendingWrites() {
  std::unique_lock lock(pending_->mutex);
  pending_->done.wait(lock, [&] { return pending_->outstanding == 0; });
}

void SecurityAuditStore::write(const PersistedState& state, const fs::path& path) {
  auto fail = [](const std::string& message) {
    std::fprintf(stderr, "%.*s%s\n", static_cast<int>(kPersistFailedPrefix.size()), kPersistFailedPrefix.data(),
                 message.c_str());
  };
  const fs::path folder = path.parent_path();
  if (auto created = createPrivateDirectories(folder); !created.ok()) return fail(created.error().message);
  // The folder is shared with the update recovery lock, which takes any
  // change of its attributes for tampering: only a wrong mode is set back.
  if (auto kept = restrictFolderToOwner(folder); !kept.ok()) return fail(kept.error().message);
  // Pretty-printed with the keys sorted at every level.
  const json::TextLayout layout{2, true};
  auto encoded = json::encode(state, layout);
  if (!encoded.ok()) {
    // Leave out only what cannot be written, so one bad event never stops the log.
    fail(std::string("leaving out events that do not encode: ") + encoded.error().what());
    PersistedState writable = state;
    std::erase_if(writable.events, [](const SecurityAuditEvent& event) { return !json::encode(event).ok(); });
    encoded = json::encode(writable, layout);
    if (!encoded.ok()) return fail(encoded.error().what());
  }
  const std::string text = *encoded + "\n";
  if (auto written = writePrivateFileAtomically(path, text); !written.ok()) return fail(written.error().message);
}

}  // namespace vantrel
