// Start-up of the controller model: the first-contact seeding and the first
// refreshes.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "controller/model/VantrelAppModel.h"
#include "controller/routes/Ordering.h"
#include "core/util/Text.h"

namespace vantrel {
void VantrelAppModel::seedLocalFirstContactSeenHosts() {
  auto pinned = [this]() -> ModelResult<std::set<std::string>> {
    auto ids = VantrelKeyPinning(*tokenStore_).pinnedDeviceKeys();
    if (!ids) return Unexpected{ModelError(ids.error())};
    return *ids;
  };
  auto fenced = [this]() -> ModelResult<std::set<std::string>> {
    auto fences = credentials_.fenceStore().loadFences();
    if (!fences) {
      return Unexpected{std::visit([](const auto& e) { return ModelError(e); }, fences.error())};
    }
    std::set<std::string> ids;
    if (*fences) {
      for (const auto& [id, fence] : **fences) ids.insert(id);
    }
    return ids;
  };
  auto codes = [this]() -> ModelResult<std::set<std::string>> {
    std::set<std::string> ids;
    for (const auto& [key, text] : credentials_.localPairingCodes().entries(kLocalPairingCodePrefix)) {
      const std::string id = key.substr(kLocalPairingCodePrefix.size());
      if (id.empty() || !isLocalPairingCodeText(trimmedWhitespaceAndNewlines(text))) continue;
      ids.insert(id);
    }
    return ids;
  };
  auto seeded = access_.firstContactSeenHosts().seedIfNeeded(pinned, fenced, codes);
  if (seeded) {
    credentials_.firstContactSeedError.reset();
  } else {
    credentials_.firstContactSeedError = seeded.error();
  }
}

void VantrelAppModel::bootstrap() {
  VANTREL_ASSERT_MAIN(*deps_.main);
  seedLocalFirstContactSeenHosts();
  if (discovery_.localNetworkDiscoveryEnabled()) startLocalNetworkDiscovery();
  if (state().kind == ScreenState::Kind::loading) state.set(ScreenState::ready());
  // The task holds the model until both refreshes are done.
  spawn([](std::shared_ptr<VantrelAppModel> self) -> asio::awaitable<void> {
    co_await self->refreshAccount();
    co_await self->refreshCloudDevices();
  }(shared_from_this()));
}

}  // namespace vantrel
