#pragma once
// The phone microphone line of the menu and the status window: a probe of
// the virtual microphone's shared ring file ("VNMP" header: last sequence
// and last write time) and its driver, and the texts made from it.

#include <cstdint>
#include <optional>
#include <string>

#include "core/util/Environment.h"

namespace vantrel {

struct PhoneMicrophoneStatus {
  bool driverInstalled = false;
  bool ringHeaderValid = false;
  bool receivingAudio = false;
  bool selectedAsInput = false;
  std::uint64_t lastSequence = 0;
  double secondsSinceLastPacket = 0;
  bool noPacketTime = true;
  friend bool operator==(const PhoneMicrophoneStatus&, const PhoneMicrophoneStatus&) = default;
};

// The ring file the virtual microphone writes, read against `nowNanoseconds`
// on the monotonic clock; the driver is installed when its bundle path
// exists. `defaultInput` names the sound server's default input, when known.
PhoneMicrophoneStatus probePhoneMicrophone(const EnvironmentLookup& environment, std::uint64_t nowNanoseconds,
                                           const std::optional<std::string>& defaultInput = std::nullopt);

// The one-line text of the status window's row.
std::string phoneMicrophoneStatusText(const PhoneMicrophoneStatus& status);
// The menu line ("iPhone Mic: ...").
std::string phoneMicrophoneMenuTitle(const PhoneMicrophoneStatus& status);

}  // namespace vantrel
