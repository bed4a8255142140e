#include "controller/screens/ShownDevice.h"

#include "controller/model/VantrelAppModel.h"

namespace vantrel {

std::optional<Device> deviceWithId(const VantrelAppModel& model, std::string_view deviceId) {
  if (deviceId.empty()) return std::nullopt;
  if (const auto& selected = model.selectedDevice.peek(); selected && selected->id == deviceId) return selected;
  if (const auto& local = model.selectedLocalMac.peek(); local && local->device.id == deviceId) return local->device;
  if (const auto& route = model.selectedDirectMac.peek(); route && route->device.id == deviceId) return route->device;
  for (const auto& mac : model.discovery().localNetworkMacs.peek()) {
    if (mac.device.id == deviceId) return mac.device;
  }
  for (const auto& route : model.routes().directInternetMacs.peek()) {
    if (route.device.id == deviceId) return route.device;
  }
  for (const auto& device : model.devices.peek()) {
    if (device.id == deviceId) return device;
  }
  return std::nullopt;
}

std::optional<Device> actingDevice(const VantrelAppModel& model, std::string_view deviceId) {
  if (const auto& selected = model.selectedDevice.peek()) return selected;
  return deviceWithId(model, deviceId);
}

}  // namespace vantrel
