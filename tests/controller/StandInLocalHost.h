#pragma once
// A stand-in host found on the local network: its record answered by a fake
// control plane without a proof, and its service announced and resolved by
// the fake DNS-SD browser.

#include <cstdint>
#include <string>

#include "core/json/Json.h"
#include "core/model/Devices.h"
#include "tests/support/FakeControlPlane.h"
#include "tests/support/platform/discovery/FakeServiceBrowser.h"

namespace vantrel::test {

// A host record whose id is bound to `key`, answered `times` times.
inline void standInAnswers(FakeControlPlane& host, const std::string& key, int times, std::string name = "Stand-in") {
  Device device;
  device.id = localMacDeviceId(key);
  device.ownerId = "local-owner";
  device.name = std::move(name);
  device.platform = "macos";
  device.publicKey = key;
  device.status = "online";
  device.createdAt = device.updatedAt = "2026-01-01T00:00:00Z";
  for (int i = 0; i < times; ++i) {
    host.enqueue("GET", "/v1/local/device", CannedReply::json(200, *json::encode(DeviceResponse{device, {}})));
  }
}

// The service appears and resolves to the stand-in on 127.0.0.1.
inline void announceStandIn(FakeServiceBrowser& browser, std::uint16_t port, const std::string& name = "Stand-in") {
  BrowsedService service{name, "_vantrel._tcp", "local"};
  browser.announce(service);
  browser.answerResolve({service, "stand-in.local.", {"127.0.0.1"}, port, std::nullopt});
}

}  // namespace vantrel::test
