#include "core/settings/SettingsStore.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <thread>

#include "core/util/SwitchWord.h"

namespace vantrel {

namespace detail {

struct SettingsObserverEntry {
  SettingsObserverEntry(std::optional<std::string> k, SettingsStore::Observer o)
      : key(std::move(k)), observer(std::move(o)) {}

  // Calls the observer unless it was cancelled; no lock is held during the
  // call, so the observer may touch the store and other observations.
  void call(const std::string& changed, const std::optional<SettingValue>& value) {
    {
      std::lock_guard lock(mutex);
      if (!active) return;
      callers.push_back(std::this_thread::get_id());
    }
    struct Leave {
      SettingsObserverEntry* entry;
      ~Leave() {
        std::lock_guard lock(entry->mutex);
        auto self = std::find(entry->callers.begin(), entry->callers.end(), std::this_thread::get_id());
        entry->callers.erase(self);
        entry->idle.notify_all();
      }
    } leave{this};
    observer(changed, value);
  }

  // Waits for calls running on other threads; a call on this thread is the
  // caller itself cancelling from inside the observer.
  void cancel() {
    std::unique_lock lock(mutex);
    active = false;
    const auto self = std::this_thread::get_id();
    idle.wait(lock, [&] { return std::all_of(callers.begin(), callers.end(), [&](auto id) { return id == self; }); });
  }

  bool isActive() const {
    std::lock_guard lock(mutex);
    return active;
  }

  const std::optional<std::string> key;
  const SettingsStore::Observer observer;
  mutable std::mutex mutex;
  std::condition_variable idle;
  std::vector<std::thread::id> callers;
  bool active = true;
};

struct SettingsObserverList {
  std::mutex mutex;
  std::vector<std::shared_ptr<SettingsObserverEntry>> entries;

  void erase(const std::shared_ptr<SettingsObserverEntry>& entry) {
    std::lock_guard lock(mutex);
    std::erase(entries, entry);
  }
};

}  // namespace detail

// ---- SettingsObservation ----

SettingsObservation::SettingsObservation(std::shared_ptr<detail::SettingsObserverEntry> entry,
                                         std::weak_ptr<detail::SettingsObserverList> list)
    : entry_(std::move(entry)), list_(std::move(list)) {}

SettingsObservation::SettingsObservation(SettingsObservation&& other) noexcept
    : entry_(std::move(other.entry_)), list_(std::move(other.list_)) {}

SettingsObservation& SettingsObservation::operator=(SettingsObservation&& other) noexcept {
  if (this != &other) {
    cancel();
    entry_ = std::move(other.entry_);
    list_ = std::move(other.list_);
  }
  return *this;
}

SettingsObservation::~SettingsObservation() { cancel(); }

void SettingsObservation::cancel() {
  if (!entry_) return;
  auto entry = std::move(entry_);
  entry_.reset();
  if (auto list = list_.lock()) list->erase(entry);
  entry->cancel();
}

bool SettingsObservation::active() const { return entry_ && entry_->isActive(); }

// ---- SettingsObservers ----

SettingsObservers::SettingsObservers() : list_(std::make_shared<detail::SettingsObserverList>()) {}

SettingsObservation SettingsObservers::add(std::optional<std::string> key, SettingsStore::Observer observer) {
  auto entry = std::make_shared<detail::SettingsObserverEntry>(std::move(key), std::move(observer));
  {
    std::lock_guard lock(list_->mutex);
    list_->entries.push_back(entry);
  }
  return SettingsObservation(entry, list_);
}

void SettingsObservers::notify(const std::string& key, const std::optional<SettingValue>& value) const {
  std::vector<std::shared_ptr<detail::SettingsObserverEntry>> entries;
  {
    std::lock_guard lock(list_->mutex);
    entries = list_->entries;
  }
  for (const auto& entry : entries)
    if (!entry->key || *entry->key == key) entry->call(key, value);
}

// ---- typed reads ----

std::optional<bool> SettingsStore::getBool(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::nullopt;
  if (const bool* flag = std::get_if<bool>(&*found)) return *flag;
  return std::nullopt;
}

std::optional<std::int64_t> SettingsStore::getInt64(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::nullopt;
  if (const auto* number = std::get_if<std::int64_t>(&*found)) return *number;
  if (const auto* number = std::get_if<double>(&*found)) {
    // 2^63 is exact as a double and is the first value out of range.
    constexpr double kLimit = 9223372036854775808.0;
    if (*number >= -kLimit && *number < kLimit && std::trunc(*number) == *number)
      return static_cast<std::int64_t>(*number);
  }
  return std::nullopt;
}

std::optional<double> SettingsStore::getDouble(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::nullopt;
  if (const auto* number = std::get_if<double>(&*found)) return *number;
  if (const auto* number = std::get_if<std::int64_t>(&*found)) return static_cast<double>(*number);
  return std::nullopt;
}

std::optional<std::string> SettingsStore::getString(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::nullopt;
  if (auto* text = std::get_if<std::string>(&*found)) return std::move(*text);
  return std::nullopt;
}

std::optional<std::vector<std::string>> SettingsStore::getStringList(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::nullopt;
  if (auto* list = std::get_if<std::vector<std::string>>(&*found)) return std::move(*list);
  return std::nullopt;
}

// ---- MemorySettingsStore ----

std::optional<SettingValue> MemorySettingsStore::value(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

SettingValues MemorySettingsStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return values_;
}

Status<SettingsError> MemorySettingsStore::set(std::string_view key, SettingValue value) {
  if (const double* number = std::get_if<double>(&value); number && !std::isfinite(*number))
    return Unexpected{SettingsError{SettingsError::Kind::invalidValue,
                                    "Setting " + std::string(key) + " cannot hold a value that is not finite"}};
  std::lock_guard order(changeOrder_);
  Status<SettingsError> persisted;
  {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    if (found != values_.end() && found->second == value) return {};
    if (found != values_.end())
      found->second = value;
    else
      values_.emplace(std::string(key), value);
    persisted = persist(values_);
  }
  observers_.notify(std::string(key), value);
  return persisted;
}

Status<SettingsError> MemorySettingsStore::remove(std::string_view key) {
  std::lock_guard order(changeOrder_);
  Status<SettingsError> persisted;
  {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end()) return {};
    values_.erase(found);
    persisted = persist(values_);
  }
  observers_.notify(std::string(key), std::nullopt);
  return persisted;
}

SettingsObservation MemorySettingsStore::observe(std::string key, Observer observer) {
  return observers_.add(std::move(key), std::move(observer));
}

SettingsObservation MemorySettingsStore::observeAll(Observer observer) {
  return observers_.add(std::nullopt, std::move(observer));
}

void MemorySettingsStore::replaceAll(SettingValues values) {
  std::lock_guard order(changeOrder_);
  std::vector<std::pair<std::string, std::optional<SettingValue>>> changes;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, old] : values_) {
      auto now = values.find(key);
      if (now == values.end())
        changes.emplace_back(key, std::nullopt);
      else if (!(now->second == old))
        changes.emplace_back(key, now->second);
    }
    for (const auto& [key, now] : values)
      if (!values_.contains(key)) changes.emplace_back(key, now);
    values_ = std::move(values);
  }
  for (const auto& [key, now] : changes) observers_.notify(key, now);
}

std::optional<bool> switchSettingValue(const std::optional<SettingValue>& value) {
  if (!value) return std::nullopt;
  if (const bool* flag = std::get_if<bool>(&*value)) return *flag;
  if (const auto* number = std::get_if<std::int64_t>(&*value)) return *number != 0;
  if (const double* number = std::get_if<double>(&*value)) return *number != 0;
  if (const auto* text = std::get_if<std::string>(&*value)) return parseSwitchWord(*text);
  return std::nullopt;
}

}  // namespace vantrel
