// Sealed pointer moves through the running agent's local API, one connection
// each, timed from connect to the end of the reply: pairs a new controller
// key with the pairing code, approves it through the agent's token folder as
// the owner would, opens a local session and sends the moves (alternately
// right and left, so the pointer stays put). Prints the percentiles in ms,
// of the whole exchange and of its phases: connect, request written, the
// agent's turn (request written to the first reply byte) and the rest of the
// reply until the agent closes.
// The session is the web console's (frames on request, no stream), the
// route's own client; "stream" opens a native video session instead, whose
// capture and encoder run beside the commands while no peer answers.
//   local_command_latency <port> <token-dir> [count] [web-console|stream]

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "benchmarks/LocalAgentClient.h"

using namespace vantrel;
using namespace vantrel::bench;

namespace {

void printPercentiles(const char* name, std::vector<double> millis) {
  std::sort(millis.begin(), millis.end());
  std::printf("  %-22s p50 %.3f ms, p95 %.3f ms, p99 %.3f ms, max %.3f ms\n", name, percentile(millis, 0.50),
              percentile(millis, 0.95), percentile(millis, 0.99), millis.back());
}

int fail(const std::string& why) {
  std::fprintf(stderr, "local_command_latency: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: local_command_latency <port> <token-dir> [count]\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::stoi(argv[1]));
  const std::string tokenDir = argv[2];
  const int count = argc > 3 ? std::stoi(argv[3]) : 300;
  const std::string kind = argc > 4 ? argv[4] : "web-console";
  if (kind != "web-console" && kind != "stream") return fail("session kind is web-console or stream");

  auto paired = ApprovedController::pair(port, tokenDir);
  if (!paired) return fail(paired.error());
  const ApprovedController& controller = *paired;

  JSONObject metadata;
  if (kind == "web-console") {
    metadata = JSONObject{{"requestedVideoTransport", JSONValue::string("encrypted_jpeg")},
                          {"videoTransportFallback", JSONValue::string("encrypted_jpeg")},
                          {"webConsole", JSONValue::boolean(true)},
                          {"client", JSONValue::string("web")}};
  }
  auto created = controller.createSession(metadata);
  if (!created) return fail(created.error());
  const RemoteSession session = *created;
  const std::string target = "/v1/controllers/sessions/" + session.id + "/commands";

  std::vector<double> millis, connecting, writing, agentTurn, rest;
  millis.reserve(static_cast<std::size_t>(count));
  int errors = 0;
  for (int i = 0; i < count; ++i) {
    const double step = i % 2 == 0 ? 1 : -1;
    JSONObject move{{"deltaX", JSONValue::number(step)}, {"deltaY", JSONValue::number(0)}};
    const std::string body = controller.sealedCommand(session.id, "pointer_move", move, "move-" + std::to_string(i));
    Marks marks;
    const auto start = std::chrono::steady_clock::now();
    auto reply = controller.send("POST", target, body, &marks);
    const auto elapsed = millisBetween(start, std::chrono::steady_clock::now());
    if (!reply || reply->status != 201 || reply->body.find("\"succeeded\"") == std::string::npos) {
      ++errors;
      continue;
    }
    millis.push_back(elapsed);
    connecting.push_back(millisBetween(start, marks.connected));
    writing.push_back(millisBetween(marks.connected, marks.written));
    agentTurn.push_back(millisBetween(marks.written, marks.firstByte));
    rest.push_back(millisBetween(marks.firstByte, marks.closed));
  }
  controller.send("POST", "/v1/controllers/sessions/" + session.id + "/end", "{}");
  if (millis.empty()) return fail("no command succeeded");
  std::sort(millis.begin(), millis.end());
  std::printf(
      "sealed pointer_move x%d, %s session (one connection each): p50 %.3f ms, p95 %.3f ms, p99 %.3f ms, max %.3f ms, "
      "errors %d\n",
      count, kind.c_str(), percentile(millis, 0.50), percentile(millis, 0.95), percentile(millis, 0.99), millis.back(),
      errors);
  printPercentiles("connect", std::move(connecting));
  printPercentiles("write request", std::move(writing));
  printPercentiles("agent's turn", std::move(agentTurn));
  printPercentiles("rest of reply, close", std::move(rest));
  return errors == 0 ? 0 : 1;
}
