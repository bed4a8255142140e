#pragma once
// The controller interface's in-process notifications: the root view posts
// that its full-screen remote screen is presented, the remote screen that
// input capture is to pause, and the controller window observes both. Main
// thread only; a handler may post or stop observing from inside its call.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/realtime/JSONValue.h"

namespace vantrel {

class ControllerNotificationCenter {
 public:
  using Handler = std::function<void(const JSONObject& userInfo)>;

  // Unregisters when destroyed.
  class Observation {
   public:
    Observation() = default;
    explicit Observation(std::weak_ptr<bool> entry) : entry_(std::move(entry)) {}
    Observation(Observation&&) = default;
    Observation& operator=(Observation&& other) noexcept;
    ~Observation();
    void cancel();

   private:
    std::weak_ptr<bool> entry_;
  };

  // The centre the root view and the window share for the process's life.
  static ControllerNotificationCenter& shared();

  [[nodiscard]] Observation observe(std::string name, Handler handler);
  // Delivered synchronously, in registration order, to the observers of
  // `name` present when the post began.
  void post(const std::string& name, const JSONObject& userInfo = {});

 private:
  struct Entry {
    std::string name;
    std::shared_ptr<bool> alive;
    Handler handler;
  };
  std::vector<Entry> entries_;
};

// A Boolean entry of a notification's user info; a missing or non-Boolean
// value counts as false.
bool notificationFlag(const JSONObject& userInfo, const std::string& key);

// What the root view's cover posts when it is shown or hidden.
void postFullScreenPresentationChanged(ControllerNotificationCenter& center, bool active);
// What the remote screen posts to pause or resume the window's input capture.
void postInputCaptureSuspensionChanged(ControllerNotificationCenter& center, bool suspended);

}  // namespace vantrel
