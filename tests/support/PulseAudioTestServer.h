#pragma once
// A private PulseAudio server for one test: a null sink (48 kHz stereo) as
// the default output, reached through PULSE_SERVER, with `pacat`-style
// helpers to play into it and record its monitor.

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitUntil.h"

namespace vantrel::test {

class PulseAudioTestServer {
 public:
  // Null when pulseaudio does not come up.
  static std::unique_ptr<PulseAudioTestServer> start() {
    auto server = std::unique_ptr<PulseAudioTestServer>(new PulseAudioTestServer());
    const std::string dir = server->folder_.path().string();
    server->process_ = ChildProcess::spawnCapturingAll(
        {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
         "--load=module-native-protocol-unix auth-anonymous=1 socket=" + dir + "/native",
         "--load=module-null-sink sink_name=vantrel_null rate=48000 channels=2"},
        {"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir, "PULSE_RUNTIME_PATH=" + dir});
    if (!server->process_) return nullptr;
    const std::string probe = "PULSE_SERVER=" + server->address() + " pactl info >/dev/null 2>&1";
    if (!waitUntil(
            "PulseAudio to answer", [&] { return std::system(probe.c_str()) == 0; }, std::chrono::seconds(10))) {
      return nullptr;
    }
    return server;
  }
  ~PulseAudioTestServer() {
    if (process_) process_->stop();
  }

  // The null sink's latency as the server reports it; absent when it
  // cannot be read.
  std::optional<long> sinkLatencyMicroseconds() const {
    FILE* pipe = ::popen(("PULSE_SERVER=" + address() + " pactl list sinks 2>/dev/null").c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string text;
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe)) text += chunk;
    ::pclose(pipe);
    std::smatch match;
    if (!std::regex_search(text, match, std::regex("Latency: ([0-9]+) usec"))) return std::nullopt;
    return std::stol(match[1]);
  }

  // For PULSE_SERVER.
  std::string address() const { return "unix:" + (folder_.path() / "native").string(); }
  std::string environment() const { return "PULSE_SERVER=" + address(); }
  const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  PulseAudioTestServer() = default;
  TemporaryFolder folder_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace vantrel::test
