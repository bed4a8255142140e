#include "agent/local/LocalPairingRequestReplayStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/identity/Digest.h"
#include "core/util/PrivateFile.h"

namespace vantrel {

namespace {

using Error = LocalPairingReplayStateError;

Error failure(sqlite3* db, std::string_view step) {
  std::string detail(step);
  if (db) {
    detail += ": ";
    detail += sqlite3_errmsg(db);
  }
  return Error{std::move(detail)};
}

std::int64_t unixSeconds(Clock::WallTime time) {
  // Truncated toward zero, as duration_cast does.
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// The file exists owner-only before SQLite opens it, so the database (and the
// journal files SQLite creates with the database's mode) is never readable by
// others, whatever the umask.
Status<Error> createPrivateDatabaseFile(const std::filesystem::path& path) {
  if (auto folder = createPrivateDirectories(path.parent_path()); !folder)
    return Unexpected{Error{"create folder: " + folder.error().message}};
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Unexpected{Error{"create " + path.string() + ": " + std::strerror(errno)}};
  FileDescriptor owned(fd);
  return {};
}

}  // namespace

struct LocalPairingRequestReplayStore::Connection {
  explicit Connection(sqlite3* db) : raw(db) {}
  ~Connection() { sqlite3_close_v2(raw); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  sqlite3* raw;
};

LocalPairingRequestReplayStore::LocalPairingRequestReplayStore(std::filesystem::path path) : path_(std::move(path)) {}

LocalPairingRequestReplayStore::LocalPairingRequestReplayStore() : path_(std::string(inMemoryPath)) {}

LocalPairingRequestReplayStore::~LocalPairingRequestReplayStore() = default;

std::filesystem::path LocalPairingRequestReplayStore::pathInTokenStoreDirectory(
    const std::filesystem::path& tokenStoreDirectory) {
  return tokenStoreDirectory / std::string(fileName);
}

std::string LocalPairingRequestReplayStore::nonceKey(std::string_view controllerPublicKey, std::string_view nonce) {
  std::string material(controllerPublicKey);
  material.push_back('\0');
  material.append(nonce);
  const SHA256Digest digest = sha256(material);
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

Result<sqlite3*, LocalPairingReplayStateError> LocalPairingRequestReplayStore::openConnection() {
  if (connection_) return connection_->raw;
  const bool inMemory = path_ == std::filesystem::path(std::string(inMemoryPath));
  if (!inMemory) {
    if (auto created = createPrivateDatabaseFile(path_); !created) return Unexpected{created.error()};
  }
  sqlite3* db = nullptr;
  const int opened =
      sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (opened != SQLITE_OK) {
    Error error = failure(db, "open");
    sqlite3_close_v2(db);
    return Unexpected{std::move(error)};
  }
  static constexpr const char* setup[] = {
      "PRAGMA journal_mode=WAL",
      "PRAGMA synchronous=FULL",
      // One statement split over two lines; the parentheses say so.
      ("CREATE TABLE IF NOT EXISTS consumed_nonces (nonce_key BLOB PRIMARY KEY, expires_at INTEGER NOT NULL) "
       "WITHOUT ROWID"),
      "CREATE INDEX IF NOT EXISTS consumed_nonces_expiry ON consumed_nonces(expires_at)",
  };
  for (const char* sql : setup) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      Error error = failure(db, sql);
      sqlite3_close_v2(db);
      return Unexpected{std::move(error)};
    }
  }
  connection_ = std::make_unique<Connection>(db);
  return db;
}

Result<bool, LocalPairingReplayStateError> LocalPairingRequestReplayStore::consume(std::string_view nonce,
                                                                                   std::string_view controllerPublicKey,
                                                                                   Clock::WallTime expiresAt,
                                                                                   Clock::WallTime now) {
  std::lock_guard lock(mutex_);
  auto opened = openConnection();
  if (!opened) return Unexpected{opened.error()};
  sqlite3* db = *opened;
  if (expiresAt <= now) return false;

  // No busy timeout: another writer holding the lock makes this fail at once,
  // and the request is refused rather than let through.
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
    return Unexpected{failure(db, "begin")};
  // After BEGIN every failure rolls back; the rollback's own error is dropped
  // so the first failure is the one reported.
  auto abandon = [db](Error error) -> Result<bool, Error> {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return Unexpected{std::move(error)};
  };

  const std::string sweep = "DELETE FROM consumed_nonces WHERE expires_at < " + std::to_string(unixSeconds(now));
  if (sqlite3_exec(db, sweep.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return abandon(failure(db, "sweep"));

  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO consumed_nonces (nonce_key, expires_at) VALUES (?, ?)", -1, &raw, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(raw);
    return abandon(failure(db, "prepare"));
  }
  Statement insert(raw);
  const std::string key = nonceKey(controllerPublicKey, nonce);
  if (sqlite3_bind_blob(insert.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT) != SQLITE_OK ||
      sqlite3_bind_int64(insert.get(), 2, unixSeconds(expiresAt)) != SQLITE_OK)
    return abandon(failure(db, "bind"));

  const int stepped = sqlite3_step(insert.get());
  Error stepError = stepped == SQLITE_DONE ? Error{} : failure(db, "insert");
  insert.reset();
  if (stepped == SQLITE_DONE) {
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return abandon(failure(db, "commit"));
    return true;
  }
  if ((stepped & 0xff) == SQLITE_CONSTRAINT) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  return abandon(std::move(stepError));
}

}  // namespace vantrel
