#include "tests/support/platform/discovery/FakeServiceAdvertiser.h"

namespace vantrel {

void FakeServiceAdvertiser::advertise(const ServiceAdvertisement& advertisement) {
  StateObserver observer;
  {
    std::lock_guard guard(lock_);
    current_ = advertisement;
    history_.push_back(advertisement);
    observer = observer_;
  }
  if (observer) observer(AdvertisementState::established, advertisement.name);
}

void FakeServiceAdvertiser::withdraw() {
  std::lock_guard guard(lock_);
  if (!current_) return;
  current_.reset();
  history_.push_back(std::nullopt);
}

void FakeServiceAdvertiser::setStateObserver(StateObserver observer) {
  std::lock_guard guard(lock_);
  observer_ = std::move(observer);
}

std::optional<ServiceAdvertisement> FakeServiceAdvertiser::current() const {
  std::lock_guard guard(lock_);
  return current_;
}

std::vector<std::optional<ServiceAdvertisement>> FakeServiceAdvertiser::history() const {
  std::lock_guard guard(lock_);
  return history_;
}

}  // namespace vantrel
