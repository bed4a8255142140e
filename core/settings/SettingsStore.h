#pragma once
// User defaults: a typed key-value store shared by host and controller.
//
// Reads tell an absent key from false or zero: every getter returns an
// optional, and a value of another type reads as absent. Integers and
// doubles are both numbers: an int64 reads as a double, and a double reads as
// an int64 when it holds a whole number in range.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/util/Result.h"

namespace vantrel {

using SettingValue = std::variant<bool, std::int64_t, double, std::string, std::vector<std::string>>;
using SettingValues = std::map<std::string, SettingValue, std::less<>>;

struct SettingsError {
  enum class Kind {
    invalidValue,  // e.g. NaN, which no settings file can hold
    readFailed,
    corruptFile,
    writeFailed,
    unavailable,
  };
  Kind kind = Kind::writeFailed;
  std::string message;
};

namespace detail {
struct SettingsObserverEntry;
struct SettingsObserverList;
}  // namespace detail

// Keeps one observer registered; destroying or cancelling it unregisters.
// Once cancel() returns the observer is not running on another thread and
// will not be called again (it may cancel itself from inside its own call).
class SettingsObservation {
 public:
  SettingsObservation() = default;
  SettingsObservation(std::shared_ptr<detail::SettingsObserverEntry> entry,
                      std::weak_ptr<detail::SettingsObserverList> list);
  SettingsObservation(SettingsObservation&& other) noexcept;
  SettingsObservation& operator=(SettingsObservation&& other) noexcept;
  SettingsObservation(const SettingsObservation&) = delete;
  SettingsObservation& operator=(const SettingsObservation&) = delete;
  ~SettingsObservation();

  void cancel();
  bool active() const;

 private:
  std::shared_ptr<detail::SettingsObserverEntry> entry_;
  std::weak_ptr<detail::SettingsObserverList> list_;
};

class SettingsStore {
 public:
  // The new value, or absent when the key was removed. Runs on the thread
  // that made the change, after the change is visible to readers.
  using Observer = std::function<void(const std::string& key, const std::optional<SettingValue>& value)>;

  SettingsStore() = default;
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;
  virtual ~SettingsStore() = default;

  virtual std::optional<SettingValue> value(std::string_view key) const = 0;
  virtual SettingValues snapshot() const = 0;
  // Observers hear of a set or remove only when it changed the stored value.
  virtual Status<SettingsError> set(std::string_view key, SettingValue value) = 0;
  virtual Status<SettingsError> remove(std::string_view key) = 0;

  virtual SettingsObservation observe(std::string key, Observer observer) = 0;
  virtual SettingsObservation observeAll(Observer observer) = 0;

  std::optional<bool> getBool(std::string_view key) const;
  std::optional<std::int64_t> getInt64(std::string_view key) const;
  std::optional<double> getDouble(std::string_view key) const;
  std::optional<std::string> getString(std::string_view key) const;
  std::optional<std::vector<std::string>> getStringList(std::string_view key) const;

  Status<SettingsError> setBool(std::string_view key, bool value) { return set(key, SettingValue(value)); }
  Status<SettingsError> setInt64(std::string_view key, std::int64_t value) { return set(key, SettingValue(value)); }
  Status<SettingsError> setDouble(std::string_view key, double value) { return set(key, SettingValue(value)); }
  Status<SettingsError> setString(std::string_view key, std::string value) {
    return set(key, SettingValue(std::move(value)));
  }
  Status<SettingsError> setStringList(std::string_view key, std::vector<std::string> value) {
    return set(key, SettingValue(std::move(value)));
  }
};

// The registered observers of one store.
class SettingsObservers {
 public:
  SettingsObservers();
  // `key` absent: every key.
  SettingsObservation add(std::optional<std::string> key, SettingsStore::Observer observer);
  // Calls, in registration order, every observer of `key`. Call without
  // holding the store's lock: observers may read and write the store.
  void notify(const std::string& key, const std::optional<SettingValue>& value) const;

 private:
  std::shared_ptr<detail::SettingsObserverList> list_;
};

// In memory and thread-safe; the store of tests, and the base of stores that
// keep a copy elsewhere.
class MemorySettingsStore : public SettingsStore {
 public:
  MemorySettingsStore() = default;
  explicit MemorySettingsStore(SettingValues initial) : values_(std::move(initial)) {}

  std::optional<SettingValue> value(std::string_view key) const override;
  SettingValues snapshot() const override;
  Status<SettingsError> set(std::string_view key, SettingValue value) override;
  Status<SettingsError> remove(std::string_view key) override;
  SettingsObservation observe(std::string key, Observer observer) override;
  SettingsObservation observeAll(Observer observer) override;

 protected:
  // Runs under the store's lock with the full contents after each change,
  // before observers hear of it. A failure is handed to the caller of set or
  // remove; the change still holds in memory.
  virtual Status<SettingsError> persist(const SettingValues& values) { return {}; }

  // Replaces all contents without persisting (they came from the backing
  // copy) and notifies every key whose value changed.
  void replaceAll(SettingValues values);

 private:
  // Held across a change and its notifications so observers hear changes in
  // the order they were made; recursive so an observer may change the store.
  std::recursive_mutex changeOrder_;
  mutable std::mutex mutex_;
  SettingValues values_;
  SettingsObservers observers_;
};

// A stored user default as a switch: a boolean as is, a number → non-zero,
// text through parseSwitchWord; absent or another kind of value decides
// nothing.
std::optional<bool> switchSettingValue(const std::optional<SettingValue>& value);

}  // namespace vantrel
