#pragma once
// The host's sound system as the streaming transports use it: the default
// output's monitor recorded as interleaved signed 16-bit PCM (the sound
// server converts to the rate and channels asked for), and playback of the
// same format to the default output. PulseAudio behind it; its headers stay
// in platform/audio/*.cpp.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vantrel::audio {

class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  // Ends the recording; no block is delivered after it returns.
  virtual void stop() = 0;
};

// One block of interleaved s16le frames, on the stream's own thread.
using CaptureBlock = std::function<void(std::span<const std::uint8_t> samples, std::uint64_t frames)>;

// Records what the default output plays. Null (with the reason) when the
// sound server cannot be reached.
std::unique_ptr<CaptureStream> recordDefaultOutputMonitor(int channels, int sampleRate, CaptureBlock onBlock,
                                                          std::string* whyNot);

class PlaybackStream {
 public:
  virtual ~PlaybackStream() = default;
  // Queues interleaved s16le frames of the stream's format for the server
  // to take as it plays; never waits. False when the stream has failed.
  virtual bool write(std::span<const std::uint8_t> samples) = 0;
  // Audio written and not yet played, in seconds: what waits for the server
  // and what the server holds (the device's own short latency aside).
  virtual double queuedSeconds() = 0;
};

// Plays to the default output. Null (with the reason) when the sound server
// cannot be reached.
std::unique_ptr<PlaybackStream> playToDefaultOutput(int channels, int sampleRate, const std::string& name,
                                                    std::string* whyNot);

// The name of the sound server's default input (its default source);
// absent when no server answers within about a second or it names none.
// Never starts a server.
std::optional<std::string> defaultInputName();

}  // namespace vantrel::audio
