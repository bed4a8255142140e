// The host's command path for one command: open the envelope with the kept
// session key, check age and replay, validate, dispatch into a recording
// sink. Each command is timed on its own so the median and p99 are per
// command; the second family alternates two sessions, so every command
// derives its key again, and the summary prints the ratio between the two.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "agent/commands/HostCommandExecutor.h"
#include "agent/commands/RecordingInputHoldSender.h"
#include "tests/agent/commands/CommandSealing.h"

namespace vantrel {
namespace {

constexpr int kCommandsPerRun = 10'000;

struct Figures {
  double medianMicros = 0;
  double p99Micros = 0;
};
std::map<std::string, Figures> keptKey;
std::map<std::string, Figures> derivedKey;

JSONObject payloadFor(const std::string& type) {
  if (type == "pointer_move") return {{"deltaX", JSONValue::number(4)}, {"deltaY", JSONValue::number(-3)}};
  if (type == "pointer_click") {
    return {{"x", JSONValue::number(640)}, {"y", JSONValue::number(400)}, {"clickCount", JSONValue::number(1)}};
  }
  if (type == "scroll") return {{"deltaY", JSONValue::number(-120)}};
  if (type == "keyboard_text") return {{"text", JSONValue::string("hello, world")}};
  if (type == "gamepad_state") {
    return {{"sourceId", JSONValue::string("pad-1")},
            {"sequence", JSONValue::number(42)},
            {"deadZone", JSONValue::number(0.1)},
            {"axes", JSONValue::object({{"leftX", JSONValue::number(0.5)}, {"rightTrigger", JSONValue::number(1)}})},
            {"pressedButtons", JSONValue::stringArray({"a", "leftShoulder"})}};
  }
  return {};
}

Figures percentiles(std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
  return {at(0.5), at(0.99)};
}

// sessions: 1 keeps one session key; 2 alternates, deriving on every command.
void commandPath(benchmark::State& state, std::string type, int sessions) {
  MemoryTokenStore store;
  std::string hostKey = DeviceIdentity::loadOrCreate(store).value().publicKeyBase64URL();
  DeviceIdentity controller = DeviceIdentity::generate();
  RecordingCommandHandlers sink;
  sink.keepCalls = false;
  RecordingInputHoldSender sender;
  InputHoldRegistry holds(sender, SystemClock::shared(), 20);
  HostCommandExecutor executor(&store, sink, holds, SystemClock::shared());

  struct Sealed {
    JSONObject envelope;
    std::string sessionId;
  };
  std::vector<Sealed> commands;
  commands.reserve(kCommandsPerRun + 1);
  for (int i = 0; i <= kCommandsPerRun; ++i) {
    std::string sessionId = "session-" + std::to_string(i % sessions);
    auto plain = testing::plainCommand(type, payloadFor(type), sessionId, type + "-" + std::to_string(i),
                                       std::chrono::system_clock::now());
    commands.push_back({testing::sealedEnvelope(plain, controller, hostKey, sessionId), sessionId});
  }
  std::string pinned = controller.publicKeyBase64URL();
  // The first command loads the identity; keep that out of the figures.
  executor.execute(commands[0].envelope, commands[0].sessionId, pinned);

  std::vector<double> micros;
  micros.reserve(kCommandsPerRun);
  std::size_t next = 1;
  int failures = 0;
  for (auto _ : state) {
    const Sealed& command = commands[next++];
    auto start = std::chrono::steady_clock::now();
    CommandOutcome outcome = executor.execute(command.envelope, command.sessionId, pinned);
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(outcome);
    if (outcome.status != "succeeded") ++failures;
    state.SetIterationTime(elapsed);
    micros.push_back(elapsed * 1e6);
  }
  if (failures) {
    state.SkipWithError("a command did not succeed");
    return;
  }
  Figures figures = percentiles(micros);
  state.counters["median_us"] = figures.medianMicros;
  state.counters["p99_us"] = figures.p99Micros;
  (sessions == 1 ? keptKey : derivedKey)[type] = figures;
}

const char* const kTypes[] = {"pointer_move", "pointer_click", "scroll", "keyboard_text", "gamepad_state"};

void registerAll() {
  for (const char* type : kTypes) {
    benchmark::RegisterBenchmark(("CommandPath/kept_key/" + std::string(type)).c_str(), commandPath, type, 1)
        ->UseManualTime()
        ->Iterations(kCommandsPerRun)
        ->Unit(benchmark::kMicrosecond);
  }
  for (const char* type : kTypes) {
    benchmark::RegisterBenchmark(("CommandPath/key_per_message/" + std::string(type)).c_str(), commandPath, type, 2)
        ->UseManualTime()
        ->Iterations(kCommandsPerRun)
        ->Unit(benchmark::kMicrosecond);
  }
}

void printSummary() {
  std::printf("\n%-15s %16s %13s %22s %8s\n", "command", "kept median us", "kept p99 us", "per-message median us",
              "ratio");
  for (const auto& [type, kept] : keptKey) {
    auto derived = derivedKey.find(type);
    double derivedMedian = derived == derivedKey.end() ? 0 : derived->second.medianMicros;
    std::printf("%-15s %16.2f %13.2f %22.2f %7.1fx\n", type.c_str(), kept.medianMicros, kept.p99Micros, derivedMedian,
                kept.medianMicros > 0 ? derivedMedian / kept.medianMicros : 0);
  }
}

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
  vantrel::registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vantrel::printSummary();
  return 0;
}
