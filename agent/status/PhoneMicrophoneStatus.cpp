#include "agent/status/PhoneMicrophoneStatus.h"

#include <cstdio>
#include <system_error>

#include "core/util/PrivateFile.h"

namespace vantrel {
namespace {

constexpr std::string_view kDefaultRingPath = "/tmp/app.vantrel.vantrel.phone-mic.ring";
constexpr std::string_view kDriverBundlePath = "/Library/Audio/Plug-Ins/HAL/VantrelPhoneMic.driver";

std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}
std::uint64_t le64(const std::string& b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

}  // namespace

PhoneMicrophoneStatus probePhoneMicrophone(const EnvironmentLookup& environment, std::uint64_t now,
                                           const std::filesystem::path& driverPath) {
  PhoneMicrophoneStatus status;
  std::string ringPath(kDefaultRingPath);
  if (auto configured = environment("VANTREL_VIRTUAL_MIC_RING_PATH")) ringPath = *configured;
  std::uint64_t lastWrite = 0;
  FileRead ring = readWholeFile(ringPath);
  if (ring.outcome == FileRead::Outcome::read && ring.bytes.size() >= 56) {
    const std::string& b = ring.bytes;
    status.ringHeaderValid = b.compare(0, 4, "VNMP") == 0 && le32(b, 4) == 1 && le32(b, 8) >= 128 &&
                             le32(b, 12) == 48000 && le32(b, 16) == 1 && le32(b, 24) == 2;
    if (status.ringHeaderValid) {
      status.lastSequence = le64(b, 40);
      lastWrite = le64(b, 48);
    }
  }
  if (lastWrite >= 1 && lastWrite <= now) {
    status.secondsSinceLastPacket = static_cast<double>(now - lastWrite) / 1e9;
    status.noPacketTime = false;
  }
  std::error_code ignored;
  status.driverInstalled =
      std::filesystem::exists(driverPath.empty() ? std::filesystem::path(kDriverBundlePath) : driverPath, ignored);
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
