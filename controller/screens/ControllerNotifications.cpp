#include "controller/screens/ControllerNotifications.h"

#include <algorithm>

#include "controller/screens/RootViewPresenter.h"

namespace vantrel {

ControllerNotificationCenter::Observation& ControllerNotificationCenter::Observation::operator=(
    Observation&& other) noexcept {
  if (this != &other) {
    cancel();
    entry_ = std::move(other.entry_);
  }
  return *this;
}

ControllerNotificationCenter::Observation::~Observation() { cancel(); }

void ControllerNotificationCenter::Observation::cancel() {
  if (auto alive = entry_.lock()) *alive = false;
  entry_.reset();
}

ControllerNotificationCenter& ControllerNotificationCenter::shared() {
  static ControllerNotificationCenter center;
  return center;
}

ControllerNotificationCenter::Observation ControllerNotificationCenter::observe(std::string name, Handler handler) {
  // Cancelled entries go when the next observer comes.
  std::erase_if(entries_, [](const Entry& entry) { return !*entry.alive; });
  auto alive = std::make_shared<bool>(true);
  entries_.push_back({std::move(name), alive, std::move(handler)});
  return Observation(alive);
}

void ControllerNotificationCenter::post(const std::string& name, const JSONObject& userInfo) {
  std::vector<Entry> targets;
  for (const auto& entry : entries_) {
    if (entry.name == name && *entry.alive) targets.push_back(entry);
  }
  for (const auto& entry : targets) {
    // One handler may have cancelled another.
    if (*entry.alive) entry.handler(userInfo);
  }
}

bool notificationFlag(const JSONObject& userInfo, const std::string& key) {
  const auto found = userInfo.find(key);
  if (found == userInfo.end()) return false;
  return found->second.asBool().value_or(false);
}

void postFullScreenPresentationChanged(ControllerNotificationCenter& center, bool active) {
  center.post(fullScreenPresentationChangedName(), {{"active", JSONValue::boolean(active)}});
}

void postInputCaptureSuspensionChanged(ControllerNotificationCenter& center, bool suspended) {
  center.post(inputCaptureSuspensionChangedName(), {{"suspended", JSONValue::boolean(suspended)}});
}

}  // namespace vantrel
