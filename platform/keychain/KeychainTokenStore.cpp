#include "platform/keychain/KeychainTokenStore.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

#include "core/storage/FileTokenStore.h"
#include "core/storage/TestProcess.h"

namespace vantrel {

namespace {

const SecretSchema* tokenSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "dev.vantrel.TokenStore";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"accessGroup", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[3] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Borrowed strings: the table lives no longer than the store's fields.
HashTablePtr attributesFor(const std::string& service, const std::optional<std::string>& accessGroup,
                           std::string_view account) {
  HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.data()));
  if (accessGroup)
    g_hash_table_insert(table.get(), const_cast<char*>("accessGroup"), const_cast<char*>(accessGroup->c_str()));
  return table;
}

// Without a session bus address (or the runtime folder's bus socket) GDBus
// would try to autolaunch a bus; there is no keyring to reach then.
bool sessionBusConfigured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || *runtime != '/') return false;
  struct stat info {};
  std::string socket = std::string(runtime) + "/bus";
  return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

TokenStoreError notAvailable(const std::string& why) {
  return TokenStoreError::unavailable("The keyring is not available: " + why);
}

// One keyring call, started on a main context of the calling thread's own
// and waited for there: woken by the answer, or by the deadline, which
// cancels it (an unlock prompt nobody sees, a service that hangs). No thread
// waits beside it.
class KeyringCall {
 public:
  explicit KeyringCall(std::chrono::milliseconds limit)
      : limit_(limit), context_(g_main_context_new()), cancellable_(g_cancellable_new()) {}
  KeyringCall(const KeyringCall&) = delete;
  KeyringCall& operator=(const KeyringCall&) = delete;
  ~KeyringCall() {
    if (result_) g_object_unref(result_);
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
  }

  // `start` begins the call with the cancellable, the callback and its data;
  // returns the call's result once it has one.
  GAsyncResult* run(const std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>& start) {
    g_main_context_push_thread_default(context_);
    start(cancellable_, &KeyringCall::answered, this);
    GSource* deadline = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(limit_.count(), 0)));
    g_source_set_callback(deadline, &KeyringCall::expire, this, nullptr);
    g_source_attach(deadline, context_);
    while (!result_) g_main_context_iteration(context_, TRUE);
    g_source_destroy(deadline);
    g_source_unref(deadline);
    g_main_context_pop_thread_default(context_);
    return result_;
  }
  bool expired() const { return expired_; }

 private:
  static void answered(GObject*, GAsyncResult* result, gpointer self) {
    static_cast<KeyringCall*>(self)->result_ = G_ASYNC_RESULT(g_object_ref(result));
  }
  static gboolean expire(gpointer self) {
    auto* call = static_cast<KeyringCall*>(self);
    call->expired_ = true;
    g_cancellable_cancel(call->cancellable_);
    return G_SOURCE_REMOVE;
  }

  const std::chrono::milliseconds limit_;
  GMainContext* context_;
  GCancellable* cancellable_;
  GAsyncResult* result_ = nullptr;
  bool expired_ = false;
};

TokenStoreError errorFrom(const GError* error, bool expired) {
  if (expired || (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)))
    return notAvailable("the Secret Service did not answer in time");
  // A call that failed without saying why: libsecret does this when an unlock
  // prompt is dismissed.
  if (!error) return TokenStoreError::unexpectedStatus(KeychainTokenStore::statusUserCanceled);
  if (error->domain == SECRET_ERROR) {
    switch (error->code) {
      case SECRET_ERROR_IS_LOCKED:
        return TokenStoreError::unexpectedStatus(KeychainTokenStore::statusInteractionNotAllowed);
      case SECRET_ERROR_NO_SUCH_OBJECT:
        return TokenStoreError::unexpectedStatus(KeychainTokenStore::statusItemNotFound);
      case SECRET_ERROR_ALREADY_EXISTS:
        return TokenStoreError::unexpectedStatus(KeychainTokenStore::statusDuplicateItem);
      case SECRET_ERROR_PROTOCOL: return TokenStoreError::unexpectedStatus(KeychainTokenStore::statusDecode);
      default: return TokenStoreError::unexpectedStatus(KeychainTokenStore::statusInternalComponent);
    }
  }
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED: return TokenStoreError::unexpectedStatus(KeychainTokenStore::statusAuthFailed);
      case G_DBUS_ERROR_UNKNOWN_METHOD:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_INTERFACE:
      case G_DBUS_ERROR_UNKNOWN_PROPERTY:
      case G_DBUS_ERROR_INVALID_ARGS:
      case G_DBUS_ERROR_INVALID_SIGNATURE: return TokenStoreError::unexpectedStatus(KeychainTokenStore::statusDecode);
      case G_DBUS_ERROR_FAILED: return TokenStoreError::unexpectedStatus(KeychainTokenStore::statusInternalComponent);
      default:
        // No such service, no owner of the name, no server, activation
        // failed, disconnected, timed out: nothing to talk to.
        return notAvailable(error->message);
    }
  }
  // G_IO_ERROR and the like come from the connection itself.
  return notAvailable(error->message);
}

}  // namespace

KeychainTokenStore::Availability KeychainTokenStore::availability(const std::string& service, bool runningUnderTests) {
  return runningUnderTests ? Availability::refusedRealKeychainUnderTests(service) : Availability::allowed();
}

Result<KeychainTokenStore, TokenStoreError> KeychainTokenStore::open(std::string service,
                                                                     std::optional<std::string> accessGroup) {
  Availability verdict = availability(service, VantrelTestProcess::isRunningTests());
  if (!verdict.isAllowed())
    return Unexpected{TokenStoreError::refusedInTestProcess(
        "A test process must not open the owner's keyring (service " + *verdict.service() + ")")};
  return KeychainTokenStore(std::move(service), std::move(accessGroup), false, kCallTimeout);
}

Result<KeychainTokenStore, TokenStoreError> KeychainTokenStore::openThrowawaySessionKeyringForTests(
    std::string service, std::chrono::milliseconds callTimeout) {
  if (service.empty() || service == kAgentServiceName)
    return Unexpected{TokenStoreError::refusedInTestProcess("The throwaway keyring needs a service of its own")};
  return KeychainTokenStore(std::move(service), std::nullopt, true, callTimeout);
}

Result<std::optional<std::string>, TokenStoreError> KeychainTokenStore::read(VantrelTokenKey key) {
  if (!sessionBusConfigured()) return Unexpected{notAvailable("no D-Bus session bus")};
  HashTablePtr attributes = attributesFor(service_, accessGroup_, rawName(key));
  GError* raw = nullptr;
  ValuePtr value;
  bool expired = false;
  {
    KeyringCall call(callTimeout_);
    GAsyncResult* result = call.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
      secret_password_lookupv(tokenSchema(), attributes.get(), cancellable, done, data);
    });
    value.reset(secret_password_lookup_binary_finish(result, &raw));
    expired = call.expired();
  }
  ErrorPtr error(raw);
  if (error) return Unexpected{errorFrom(error.get(), expired)};
  if (!value) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  if (!bytes && length > 0) return Unexpected{TokenStoreError::invalidData()};
  std::string text(bytes ? bytes : "", length);
  if (!isValidUTF8(text)) return Unexpected{TokenStoreError::invalidData()};
  return std::optional<std::string>{std::move(text)};
}

Status<TokenStoreError> KeychainTokenStore::write(std::string_view value, VantrelTokenKey key) {
  if (!sessionBusConfigured()) return Unexpected{notAvailable("no D-Bus session bus")};
  HashTablePtr attributes = attributesFor(service_, accessGroup_, rawName(key));
  // Storing replaces the item with the same attributes in the collection, so
  // a second write changes the one item rather than adding another.
  ValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
  const std::string label = service_ + " " + std::string(rawName(key));
  const char* collection = sessionCollection_ ? SECRET_COLLECTION_SESSION : SECRET_COLLECTION_DEFAULT;
  GError* raw = nullptr;
  gboolean stored = FALSE;
  bool expired = false;
  {
    KeyringCall call(callTimeout_);
    GAsyncResult* result = call.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
      secret_password_storev_binary(tokenSchema(), attributes.get(), collection, label.c_str(), secret.get(),
                                    cancellable, done, data);
    });
    stored = secret_password_store_finish(result, &raw);
    expired = call.expired();
  }
  ErrorPtr error(raw);
  if (!stored) return Unexpected{errorFrom(error.get(), expired)};
  return {};
}

Status<TokenStoreError> KeychainTokenStore::remove(VantrelTokenKey key) {
  if (!sessionBusConfigured()) return Unexpected{notAvailable("no D-Bus session bus")};
  HashTablePtr attributes = attributesFor(service_, accessGroup_, rawName(key));
  GError* raw = nullptr;
  bool expired = false;
  {
    KeyringCall call(callTimeout_);
    GAsyncResult* result = call.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
      secret_password_clearv(tokenSchema(), attributes.get(), cancellable, done, data);
    });
    // FALSE without an error means there was nothing to remove.
    secret_password_clear_finish(result, &raw);
    expired = call.expired();
  }
  ErrorPtr error(raw);
  if (error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT) return {};
  if (error) return Unexpected{errorFrom(error.get(), expired)};
  return {};
}

}  // namespace vantrel
