#include "agent/status/PhoneMicrophoneStatus.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "agent/native/VirtualMicrophone.h"

namespace vantrel {

PhoneMicrophoneStatus probePhoneMicrophone(const EnvironmentLookup& environment, std::uint64_t now,
                                           const std::optional<std::string>& defaultInput) {
  PhoneMicrophoneStatus status;
  const VirtualMicrophoneRingHeader header = readVirtualMicrophoneRingHeader(virtualMicrophoneRingPath(environment));
  std::uint64_t lastWrite = 0;
  status.ringHeaderValid = header.valid;
  if (header.valid) {
    status.lastSequence = header.lastSequence;
    lastWrite = header.lastWriteTimeNs;
  }
  if (lastWrite >= 1 && lastWrite <= now) {
    status.secondsSinceLastPacket = static_cast<double>(now - lastWrite) / 1e9;
    status.noPacketTime = false;
  }
  std::error_code ignored;
  status.driverInstalled = std::filesystem::exists(virtualMicrophoneDriverBundlePath(environment), ignored);
  status.selectedAsInput = defaultInput == std::optional<std::string>(std::string(kVirtualMicrophoneDeviceIdentifier));
  status.receivingAudio = !status.noPacketTime && status.secondsSinceLastPacket <= 3.0 && status.lastSequence != 0;
  return status;
}

std::string phoneMicrophoneStatusText(const PhoneMicrophoneStatus& status) {
  if (!status.driverInstalled) return "Vantrel iPhone Microphone is not installed on this Mac.";
  const std::string selected =
      status.selectedAsInput ? "selected as the Mac input" : "available but not selected as the Mac input";
  if (status.receivingAudio) {
    char age[64];
    std::snprintf(age, sizeof age, "last packet %.1fs ago", status.secondsSinceLastPacket);
    return "Vantrel iPhone Microphone is " + selected + ", " + age + ".";
  }
  if (status.ringHeaderValid)
    return "Vantrel iPhone Microphone is " + selected + ", waiting for live iPhone mic audio.";
  return "Vantrel iPhone Microphone is " + selected + ", waiting for the first live mic session.";
}

std::string phoneMicrophoneMenuTitle(const PhoneMicrophoneStatus& status) {
  if (!status.driverInstalled) return "iPhone Mic: Driver Not Installed";
  if (status.receivingAudio) {
    return status.selectedAsInput ? "iPhone Mic: Receiving + Selected" : "iPhone Mic: Receiving, Not Default Input";
  }
  return status.selectedAsInput ? "iPhone Mic: Selected, Waiting for Audio" : "iPhone Mic: Ready, Not Selected";
}

}  // namespace vantrel
