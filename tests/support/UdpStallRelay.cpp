#include "tests/support/UdpStallRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <vector>

namespace vantrel::test {

std::unique_ptr<UdpStallRelay> UdpStallRelay::start(std::string& whyNot) {
  std::unique_ptr<UdpStallRelay> relay(new UdpStallRelay());
  relay->socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  relay->wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (relay->socket_ < 0 || relay->wake_ < 0) {
    whyNot = std::string("no relay socket: ") + std::strerror(errno);
    return nullptr;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(relay->socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(relay->socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    whyNot = std::string("the relay cannot bind: ") + std::strerror(errno);
    return nullptr;
  }
  relay->port_ = ntohs(address.sin_port);
  relay->thread_ = std::thread([raw = relay.get()] { raw->run(); });
  return relay;
}

UdpStallRelay::~UdpStallRelay() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof(one));
    thread_.join();
  }
  if (socket_ >= 0) ::close(socket_);
  if (wake_ >= 0) ::close(wake_);
}

bool UdpStallRelay::serve(std::uint16_t hostPort) {
  std::uint16_t none = 0;
  return hostPort_.compare_exchange_strong(none, hostPort) || none == hostPort;
}

void UdpStallRelay::stopForwardingToPeer() { stalled_ = true; }

void UdpStallRelay::limitToPeer(std::uint64_t bytesPerSecond, std::size_t queueBytes) {
  queueBytes_ = queueBytes;
  bytesPerSecond_ = bytesPerSecond;
}

std::optional<std::chrono::steady_clock::time_point> UdpStallRelay::droppingSince() const {
  std::lock_guard lock(mutex_);
  return droppingSince_;
}

void UdpStallRelay::run() {
  using Clock = std::chrono::steady_clock;
  std::optional<sockaddr_in> peer;
  std::array<std::uint8_t, 65'536> packet{};
  // The slow link: packets waiting for it, and when it is free again.
  std::deque<std::vector<std::uint8_t>> queued;
  std::size_t queuedBytes = 0;
  Clock::time_point linkFreeAt = Clock::now();
  auto sendQueued = [&] {
    const std::uint64_t rate = bytesPerSecond_;
    while (!queued.empty() && (rate == 0 || Clock::now() >= linkFreeAt)) {
      auto& front = queued.front();
      (void)::sendto(socket_, front.data(), front.size(), 0, reinterpret_cast<const sockaddr*>(&*peer), sizeof(*peer));
      ++passedToPeer_;
      // A link that stood idle lends at most 5 ms of its time to a burst.
      if (rate) {
        linkFreeAt = std::max(linkFreeAt, Clock::now() - std::chrono::milliseconds(5)) +
                     std::chrono::microseconds(front.size() * 1'000'000 / rate);
      }
      queuedBytes -= front.size();
      queued.pop_front();
    }
  };
  for (;;) {
    std::array<pollfd, 2> fds{pollfd{socket_, POLLIN, 0}, pollfd{wake_, POLLIN, 0}};
    int timeout = -1;
    if (!queued.empty()) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(linkFreeAt - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<std::int64_t>(wait, 0, 1'000));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    sendQueued();
    if (!fds[0].revents) continue;
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    const ssize_t size =
        ::recvfrom(socket_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (size < 0) continue;
    const std::uint16_t hostPort = hostPort_;
    if (hostPort == 0) continue;
    const bool fromHost = from.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && ntohs(from.sin_port) == hostPort;
    if (fromHost) {
      if (!peer) continue;
      if (stalled_) {
        std::lock_guard lock(mutex_);
        if (!droppingSince_) droppingSince_ = std::chrono::steady_clock::now();
        continue;
      }
      if (bytesPerSecond_ == 0 && queued.empty()) {
        (void)::sendto(socket_, packet.data(), static_cast<std::size_t>(size), 0,
                       reinterpret_cast<const sockaddr*>(&*peer), sizeof(*peer));
        ++passedToPeer_;
        continue;
      }
      if (queuedBytes + static_cast<std::size_t>(size) > queueBytes_) {
        ++droppedByLimit_;
        continue;
      }
      queued.emplace_back(packet.begin(), packet.begin() + size);
      queuedBytes += static_cast<std::size_t>(size);
      sendQueued();
      continue;
    }
    peer = from;
    sockaddr_in host{};
    host.sin_family = AF_INET;
    host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    host.sin_port = htons(hostPort);
    (void)::sendto(socket_, packet.data(), static_cast<std::size_t>(size), 0, reinterpret_cast<const sockaddr*>(&host),
                   sizeof(host));
  }
}

}  // namespace vantrel::test
