#pragma once
// Makes a process's listening TCP socket fail for good, as a dying network
// stack would: shutdown() on a listening socket makes every accept() fail
// with EINVAL. Another process's socket is reached through pidfd_getfd(),
// which needs the right to trace that process (root, or ptrace_scope 0).

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace vantrel::test {

// The descriptor number, in process `pid`, of its socket listening on TCP
// `port` (IPv4 or IPv6); absent when there is none.
inline std::optional<int> listeningSocketDescriptor(pid_t pid, std::uint16_t port) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::optional<std::string> inode;
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::ifstream file(proc + table);
    std::string line;
    std::getline(file, line);  // the header
    while (!inode && std::getline(file, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, node;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> node;
      const auto colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;  // 0A: LISTEN
      if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) inode = node;
    }
  }
  if (!inode) return std::nullopt;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", error)) {
    std::error_code readError;
    if (std::filesystem::read_symlink(entry.path(), readError).string() == "socket:[" + *inode + "]") {
      return std::stoi(entry.path().filename().string());
    }
  }
  return std::nullopt;
}

// Shuts the listening socket of `pid` on `port` down; false (with `whyNot`)
// when it cannot be found or reached.
inline bool shutDownListeningSocket(pid_t pid, std::uint16_t port, std::string& whyNot) {
  auto descriptor = listeningSocketDescriptor(pid, port);
  if (!descriptor) {
    whyNot = "no socket listens on port " + std::to_string(port);
    return false;
  }
  int socket = *descriptor;
  int borrowed = -1;
  if (pid != getpid()) {
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    borrowed = process < 0 ? -1 : static_cast<int>(syscall(SYS_pidfd_getfd, process, *descriptor, 0));
    if (process >= 0) close(process);
    if (borrowed < 0) {
      whyNot = "cannot take the socket of process " + std::to_string(pid) + " (needs the right to trace it)";
      return false;
    }
    socket = borrowed;
  }
  const bool shut = shutdown(socket, SHUT_RDWR) == 0;
  if (borrowed >= 0) close(borrowed);
  if (!shut) whyNot = "shutdown failed";
  return shut;
}

}  // namespace vantrel::test
