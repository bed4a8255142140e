#pragma once
// A UDP relay on 127.0.0.1 between a test peer and one port of the host's:
// the peer knows only the relay's port and the host sees the peer only as
// the relay, so dropping what the host sends makes a peer that has stopped
// reading as the host's transport sees it (no acknowledgements, the send
// buffer filling), while the peer's own packets still reach the host; and
// limiting their rate makes a peer behind a slow link.
// Runs on a thread of its own from start() until it is destroyed.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vantrel::test {

class UdpStallRelay {
 public:
  // Null with `whyNot` when no socket could be made.
  static std::unique_ptr<UdpStallRelay> start(std::string& whyNot);
  ~UdpStallRelay();
  UdpStallRelay(const UdpStallRelay&) = delete;
  UdpStallRelay& operator=(const UdpStallRelay&) = delete;

  std::uint16_t port() const { return port_; }
  // The host's port the relay serves: the first one asked for is taken;
  // false for any other.
  bool serve(std::uint16_t hostPort);

  // From now on the host's packets are dropped.
  void stopForwardingToPeer();
  // From now on the host's packets reach the peer at most this fast, as
  // over a slow link: what the link's queue of `queueBytes` cannot hold is
  // dropped. Zero lifts the limit.
  void limitToPeer(std::uint64_t bytesPerSecond, std::size_t queueBytes);
  // The host's packets the limit dropped.
  std::uint64_t droppedByLimit() const { return droppedByLimit_; }
  // The host's packets passed on to the peer.
  std::uint64_t passedToPeer() const { return passedToPeer_; }
  // Since when the host's packets have been dropped (absent before the
  // first one was).
  std::optional<std::chrono::steady_clock::time_point> droppingSince() const;

 private:
  UdpStallRelay() = default;
  void run();

  int socket_ = -1;
  int wake_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<std::uint16_t> hostPort_{0};
  std::atomic<bool> stalled_{false};
  std::atomic<std::uint64_t> bytesPerSecond_{0};
  std::atomic<std::size_t> queueBytes_{0};
  std::atomic<std::uint64_t> droppedByLimit_{0};
  std::atomic<std::uint64_t> passedToPeer_{0};
  mutable std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> droppingSince_;
  std::thread thread_;
};

}  // namespace vantrel::test
