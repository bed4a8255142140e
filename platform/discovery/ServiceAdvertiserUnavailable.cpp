// Stands in when Avahi's client cannot be made: the status says why nothing
// is announced instead of claiming an announcement.
#include <mutex>

#include "platform/discovery/ServiceAdvertiser.h"

namespace vantrel {
namespace {

class UnavailableServiceAdvertiser final : public ServiceAdvertiser {
 public:
  explicit UnavailableServiceAdvertiser(std::string reason) : reason_(std::move(reason)) {}

  void advertise(const ServiceAdvertisement&) override { report(AdvertisementState::failed, reason_); }
  void withdraw() override { report(AdvertisementState::idle, {}); }
  void setStateObserver(StateObserver observer) override {
    std::lock_guard guard(lock_);
    observer_ = std::move(observer);
  }

 private:
  void report(AdvertisementState state, const std::string& detail) {
    StateObserver observer;
    {
      std::lock_guard guard(lock_);
      observer = observer_;
    }
    if (observer) observer(state, detail);
  }

  const std::string reason_;
  std::mutex lock_;
  StateObserver observer_;
};

}  // namespace

std::unique_ptr<ServiceAdvertiser> makeUnavailableServiceAdvertiser(std::string reason) {
  return std::make_unique<UnavailableServiceAdvertiser>(std::move(reason));
}

}  // namespace vantrel
