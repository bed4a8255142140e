#pragma once
// Observation of the controller model: every observable property has a key;
// reading it reports an access (so a screen that read it during its update
// knows what to watch), and a change is announced per key before and after
// the new value is stored. Used only on the main actor, so no locks.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel {

class ObservationRegistrar {
 public:
  enum class Phase { willChange, didChange };
  using Observer = std::function<void(std::string_view key, Phase phase)>;

  // Keeps one observer registered; destroying it unregisters.
  class Token {
   public:
    Token() = default;
    Token(std::weak_ptr<std::map<std::size_t, Observer>> list, std::size_t id) : list_(std::move(list)), id_(id) {}
    Token(Token&& other) noexcept : list_(std::move(other.list_)), id_(other.id_) { other.list_.reset(); }
    Token& operator=(Token&& other) noexcept {
      if (this != &other) {
        cancel();
        list_ = std::move(other.list_);
        id_ = other.id_;
        other.list_.reset();
      }
      return *this;
    }
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    ~Token() { cancel(); }
    void cancel() {
      if (auto list = list_.lock()) list->erase(id_);
      list_.reset();
    }

   private:
    std::weak_ptr<std::map<std::size_t, Observer>> list_;
    std::size_t id_ = 0;
  };

  ObservationRegistrar() : observers_(std::make_shared<std::map<std::size_t, Observer>>()) {}
  ObservationRegistrar(const ObservationRegistrar&) = delete;
  ObservationRegistrar& operator=(const ObservationRegistrar&) = delete;

  // Every change of every key, in the order of the assignments.
  [[nodiscard]] Token observe(Observer observer) {
    const std::size_t id = nextId_++;
    (*observers_)[id] = std::move(observer);
    return Token(observers_, id);
  }

  // Records the keys read while `body` runs (a screen's update), nested
  // trackings each get their own set.
  std::set<std::string> track(const std::function<void()>& body) {
    tracking_.emplace_back();
    body();
    std::set<std::string> keys = std::move(tracking_.back());
    tracking_.pop_back();
    return keys;
  }

  void access(std::string_view key) const {
    if (!tracking_.empty()) tracking_.back().emplace(key);
  }

  // Announces a change of `key` around `mutation`.
  template <class F>
  void withMutation(std::string_view key, F&& mutation) {
    announce(key, Phase::willChange);
    std::forward<F>(mutation)();
    announce(key, Phase::didChange);
  }

 private:
  void announce(std::string_view key, Phase phase) {
    // Copy first: an observer may register or cancel others.
    std::vector<Observer> current;
    current.reserve(observers_->size());
    for (auto& [id, observer] : *observers_) current.push_back(observer);
    for (auto& observer : current) observer(key, phase);
  }

  std::shared_ptr<std::map<std::size_t, Observer>> observers_;
  std::size_t nextId_ = 1;
  mutable std::vector<std::set<std::string>> tracking_;
};

// One observable property. A plain assignment compares first and notifies
// only on change; properties whose type has no equality notify on every
// assignment. A follow-up runs after every assignment, changed or not.
template <class T, bool AlwaysNotify = false>
class Observable {
 public:
  Observable(ObservationRegistrar& registrar, const char* key, T initial)
      : registrar_(&registrar), key_(key), value_(std::move(initial)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  const T& operator()() const {
    registrar_->access(key_);
    return value_;
  }
  // Reads without reporting an access (for the model's own bookkeeping).
  const T& peek() const { return value_; }

  void set(T value) {
    if constexpr (AlwaysNotify) {
      registrar_->withMutation(key_, [&] { value_ = std::move(value); });
    } else {
      if (value_ == value) {
        value_ = std::move(value);
      } else {
        registrar_->withMutation(key_, [&] { value_ = std::move(value); });
      }
    }
    if (followUp_) followUp_();
  }

  // An in-place change: always announced, never compared.
  template <class F>
  void mutate(F&& change) {
    registrar_->withMutation(key_, [&] { std::forward<F>(change)(value_); });
    if (followUp_) followUp_();
  }

  void setFollowUp(std::function<void()> followUp) { followUp_ = std::move(followUp); }
  const char* key() const { return key_; }

 private:
  ObservationRegistrar* registrar_;
  const char* key_;
  T value_;
  std::function<void()> followUp_;
};

// Clears a busy flag on every path out of an operation.
struct BusyFlag {
  Observable<bool>& flag;
  explicit BusyFlag(Observable<bool>& f) : flag(f) { flag.set(true); }
  ~BusyFlag() { flag.set(false); }
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;
};

}  // namespace vantrel
