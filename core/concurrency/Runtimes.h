#pragma once
// The process's runtimes, built once where the process starts and passed down
// to whatever runs work off the main actor: the main actor itself, the network
// runtime (listeners, clients, deadlines; with a lane at lower priority for
// bulk bodies and one for the low-latency input paths), the media runtime (a
// small pool per role, at media priority) and the blocking-work runtime
// (files, probes, child processes, blocking library calls). Threads start when
// a runtime is first asked for, so a process that never streams has no media
// threads; the runtimes own every thread the process starts itself.
// Include only from async code (pulls in asio).

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "core/concurrency/IoRuntime.h"
#include "core/concurrency/SerialQueue.h"

namespace vantrel {

class MainExecutor;

// The media runtime's pools. Two threads for encoding, so that a session's
// encoder can open beside the one that encodes, and two for audio (playback
// stalls while the sound server connects; the microphone must not wait
// behind it); one for each other role.
// How much nicer than the process's main thread media threads run: a pointer
// move waiting behind an encode is felt at once, a frame a millisecond late
// is not.
inline constexpr int kMediaNiceIncrement = 8;

enum class MediaRole { capture, encode, send, tiles, audio, decode };

class Runtimes {
 public:
  explicit Runtimes(MainExecutor& main);
  // Shuts every runtime down (see shutdown()).
  ~Runtimes();
  Runtimes(const Runtimes&) = delete;
  Runtimes& operator=(const Runtimes&) = delete;

  MainExecutor& main() { return main_; }
  // "vantrel-io": sockets and deadlines; one thread, since each request is a
  // few short steps between the main actor's turns.
  IoRuntime& network();
  // "vantrel-io-bulk": large request bodies, below the heads and small
  // requests in priority.
  IoRuntime& bulkNetwork();
  // "vantrel-input": the low-latency input paths; injecting a long text
  // waits on the X server, which must not hold up the listeners.
  IoRuntime& input();
  // "vantrel-rtc": the peer connections' signalling, at the process's own
  // priority, since input arrives there.
  IoRuntime& signalling();
  // "vantrel-work": blocking work, two threads at the main thread's
  // priority: a person's commands run here (an upload's chunks among them),
  // and on a busy host a lower priority let them wait past the controller's
  // 12 s request limit.
  IoRuntime& blocking();
  IoRuntime& media(MediaRole role);

  // A new serial queue on the role's pool, or on the blocking-work runtime,
  // named `label` ("vantrel.native-video-sender").
  std::unique_ptr<StrandSerialQueue> mediaQueue(MediaRole role, std::string label);
  std::unique_ptr<StrandSerialQueue> blockingQueue(std::string label);

  // Stops every runtime, drops the work still queued on them while their
  // strands exist, then what that work handed the main actor. How an owner
  // whose objects the queued work refers to ends before those objects go.
  // The runtimes do not start again.
  void shutdown();

 private:
  static constexpr std::size_t kMediaRoles = static_cast<std::size_t>(MediaRole::decode) + 1;
  IoRuntime& started(IoRuntime& runtime);

  MainExecutor& main_;
  std::mutex mutex_;
  bool shutDown_ = false;
  IoRuntime network_;
  IoRuntime bulkNetwork_;
  IoRuntime input_;
  IoRuntime signalling_;
  IoRuntime blocking_;
  std::array<std::unique_ptr<IoRuntime>, kMediaRoles> media_;
};

// Lowers the calling thread's nice value to the main thread's plus
// `increment` (at most 19); never raises it. Threads it creates afterwards
// inherit it.
void lowerCurrentThreadBelowMain(int increment);

}  // namespace vantrel
