#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/discovery/ServiceAdvertiser.h"

namespace vantrel {

// Records what would be announced, for tests.
class FakeServiceAdvertiser final : public ServiceAdvertiser {
 public:
  void advertise(const ServiceAdvertisement& advertisement) override;
  void withdraw() override;
  void setStateObserver(StateObserver observer) override;

  std::optional<ServiceAdvertisement> current() const;
  std::vector<std::optional<ServiceAdvertisement>> history() const;

 private:
  mutable std::mutex lock_;
  std::optional<ServiceAdvertisement> current_;
  std::vector<std::optional<ServiceAdvertisement>> history_;
  StateObserver observer_;
};

}  // namespace vantrel
