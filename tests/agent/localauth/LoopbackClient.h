#pragma once
// A blocking TCP client for the server tests: connects from a chosen loopback
// address (so tests can play several peers), writes bytes and reads what the
// server sends until it closes or a time limit passes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::test {

class LoopbackClient {
 public:
  struct Reply {
    std::string bytes;
    bool closed = false;  // the server ended the connection (FIN or reset)
  };

  LoopbackClient(std::uint16_t port, const char* from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
  }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;
  ~LoopbackClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool connected() const { return connected_; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Ends our side of the stream; the server sees the end of its input.
  void finishSending() { ::shutdown(fd_, SHUT_WR); }

  // Reads until the server closes or `limit` passes without it closing.
  Reply read(std::chrono::milliseconds limit = std::chrono::milliseconds(5'000)) {
    Reply reply;
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[16'384];
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return reply;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return reply;
      auto n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        reply.closed = true;
        return reply;
      }
      reply.bytes.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // True when nothing arrives and the connection stays open for `window`.
  bool quietFor(std::chrono::milliseconds window) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(window.count())) == 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

}  // namespace vantrel::test
