#pragma once
// Talking to the agent's loopback port as a chosen peer: each address in
// 127.0.0.0/8 is another peer to the agent, so one test can be many hosts.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <utility>

namespace vantrel::test {

// A TCP connection to the agent's loopback port from a chosen loopback
// source address, so one test can be several peers.
class LoopbackConnection {
 public:
  LoopbackConnection(std::uint16_t port, const std::string& source) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  LoopbackConnection(LoopbackConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LoopbackConnection(const LoopbackConnection&) = delete;
  ~LoopbackConnection() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes) {
    return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Everything until the agent closes (or 5 s pass).
  std::string readAll() {
    std::string out;
    char buffer[4096];
    for (;;) {
      ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
      if (count <= 0) break;
      out.append(buffer, static_cast<std::size_t>(count));
    }
    return out;
  }

 private:
  int fd_ = -1;
};

// The status of one whole request sent from `source`; 0 without a reply.
inline int loopbackStatus(std::uint16_t port, const std::string& source, const std::string& request,
                          std::string* body = nullptr) {
  LoopbackConnection connection(port, source);
  if (!connection.send(request)) return 0;
  const std::string reply = connection.readAll();
  std::smatch match;
  if (!std::regex_search(reply, match, std::regex("^HTTP/1\\.1 ([0-9]{3})"))) return 0;
  if (body) *body = reply.substr(std::min(reply.size(), reply.find("\r\n\r\n") + 4));
  return std::stoi(match[1].str());
}

}  // namespace vantrel::test
