#pragma once
// The Mac a detail screen section shows, from the id the screen hands it:
// the model's selected device when set (the Parts' rule), else the Mac of
// that id among what the model knows.

#include <optional>
#include <string_view>

#include "core/model/Devices.h"

namespace vantrel {

class VantrelAppModel;

// The screen's own Mac of that id, wherever the model lists it.
std::optional<Device> deviceWithId(const VantrelAppModel& model, std::string_view deviceId);
// What operations of the sections act on: the selected device, else the screen's.
std::optional<Device> actingDevice(const VantrelAppModel& model, std::string_view deviceId);

}  // namespace vantrel
