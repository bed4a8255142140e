#pragma once
// Runs a Node script as an independent peer: interoperability tests hand it
// JSON on stdin and read JSON from stdout. Tests skip when node is missing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/realtime/JSONValue.h"
#include "tests/support/JsonBody.h"
#include "tests/support/MissingService.h"

namespace vantrel::test {

inline std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Standard output of a shell command; absent when it cannot run or exits non-zero.
inline std::optional<std::string> commandOutput(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

// The path of node, or absent when it is not installed.
inline std::optional<std::string> findNode() {
  auto found = commandOutput("command -v node 2>/dev/null");
  while (found && !found->empty() && (found->back() == '\n' || found->back() == '\r')) found->pop_back();
  if (!found || found->empty()) return std::nullopt;
  return found;
}

// `node <script> <mode>` with `input` on stdin (through a private temporary
// file); its standard output, or absent when it fails.
inline std::optional<std::string> runNodeScript(const std::string& node, const std::string& script,
                                                const std::string& mode, const std::string& input,
                                                const std::string& tempDirectory) {
  std::string pattern = tempDirectory + "node_peer_XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  int fd = mkstemp(path.data());
  if (fd < 0) return std::nullopt;
  close(fd);
  const std::string inputPath = path.data();
  std::ofstream(inputPath, std::ios::binary | std::ios::trunc) << input;
  auto out = commandOutput(shellQuoted(node) + " " + shellQuoted(script) + " " + mode + " < " + shellQuoted(inputPath));
  std::remove(inputPath.c_str());
  return out;
}

// A test that talks to one peer script (a path under the source tree). It
// skips when node is missing; a peer that fails fails the test.
class NodePeerTest : public ::testing::Test {
 protected:
  NodePeerTest(std::string script, std::string peerName)
      : script_(std::string(VANTREL_SOURCE_DIR) + "/" + std::move(script)), peerName_(std::move(peerName)) {}

  void SetUp() override {
    auto found = findNode();
    if (!found) VANTREL_SKIP_MISSING_SERVICE("node is not installed; the " << peerName_ << " needs it");
    node_ = *found;
  }

  // Runs the peer in one mode with the input on stdin; null when it fails
  // or writes something that is not JSON.
  JSONValue runPeer(const std::string& mode, const JSONValue& input) {
    auto out = runNodeScript(node_, script_, mode, jsonDump(input), ::testing::TempDir());
    if (!out) {
      ADD_FAILURE() << "the " << peerName_ << " failed in mode " << mode;
      return {};
    }
    auto decoded = json::decode<JSONValue>(*out);
    return decoded ? std::move(*decoded) : JSONValue();
  }

 private:
  std::string script_;
  std::string peerName_;
  std::string node_;
};

}  // namespace vantrel::test
