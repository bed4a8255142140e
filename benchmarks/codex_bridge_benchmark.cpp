// The Codex bridge over a generated home of 2,000 session files, a tenth of
// them 4 MiB: a snapshot built afresh (the cache empty, files in the page
// cache), a snapshot from the cache, one 4 MiB conversation with its
// transcript, and a lookup of an id that no file has (it reads every file
// whole: the slow path that holds the main actor). The login shell is this
// machine's zsh; the desktop is a stand-in with no application.
//
//   build/release/benchmarks/codex_bridge_benchmark

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "agent/codex/CodexDesktop.h"
#include "tests/agent/codex/CodexBridgeFakes.h"

namespace vantrel {
namespace {

constexpr int kSessionFiles = 2000;
constexpr int kLargeEvery = 10;  // every tenth file is large
constexpr std::size_t kLargeBytes = 4 * 1024 * 1024;

struct Home {
  test::CodexHome home;
  std::string largeFile;
};
Home* generated = nullptr;

std::string line(const std::string& type, const std::string& payload, int second) {
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "2025-02-01T%02d:%02d:%02d.000Z", second / 3600 % 24, second / 60 % 60,
                second % 60);
  return R"({"timestamp":")" + std::string(stamp) + R"(","type":")" + type + R"(","payload":)" + payload + "}\n";
}

// One session: its metadata, then turns of a user message, a tool call and
// its output, a patch and a reply, until it reaches `bytes`.
std::string sessionText(int index, std::size_t bytes) {
  const std::string id =
      "0000" + std::to_string(10000 + index) + "-aaaa-4bbb-8ccc-00000000" + std::to_string(1000 + index);
  std::string text = line(
      "session_meta",
      R"({"id":")" + id + R"(","cwd":"/home/me/src/project-)" + std::to_string(index % 40) + R"(","source":"cli"})", 0);
  const std::string filler(1200, 'x');
  for (int turn = 0; text.size() < bytes; ++turn) {
    const std::string n = std::to_string(turn);
    text += line("event_msg", R"({"type":"user_message","message":"Please change part )" + n + " " + filler + R"("})",
                 turn);
    text += line("response_item",
                 R"({"type":"function_call","name":"exec_command","call_id":"c)" + n +
                     R"(","arguments":"{\"cmd\":\"git diff --stat\",\"workdir\":\"/home/me/src/p\"}"})",
                 turn);
    text += line("response_item",
                 R"({"type":"function_call_output","call_id":"c)" + n + R"(","output":" src/f)" + n +
                     R"j(.txt | 2 +-\n 1 file changed, 1 insertion(+), 1 deletion(-)"})j",
                 turn);
    text += line(
        "event_msg",
        R"({"type":"patch_apply_end","changes":{"src/f)" + n + R"(.txt":{"type":"update","unified_diff":"+a\n-b"}}})",
        turn);
    text += line("event_msg", R"({"type":"agent_message","message":"Changed part )" + n + " " + filler + R"("})", turn);
  }
  return text;
}

void generate() {
  generated = new Home;
  for (int i = 0; i < kSessionFiles; ++i) {
    const bool large = i % kLargeEvery == 0;
    std::string path =
        ".codex/sessions/2025/02/" + std::to_string(1 + i % 28) + "/rollout-" + std::to_string(i) + ".jsonl";
    auto file =
        generated->home.write(path, sessionText(i, large ? kLargeBytes : 8 * 1024), test::kCodexFixtureEpoch + i);
    if (large && generated->largeFile.empty()) generated->largeFile = file.string();
  }
}

struct Rig {
  ManualClock clock;
  CodexBridgeCaches caches;
  test::FakeCodexWorkspace workspace;
  LoginShellRunner shell;
  test::RecordingTerminalRunner terminal;
  CodexBridge bridge() {
    return CodexBridge(CodexBridgeServices{clock, caches, workspace, shell, terminal, {}},
                       generated->home.path().string());
  }
};

void BM_SnapshotBuiltAfresh(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) benchmark::DoNotOptimize(rig.bridge().snapshot(true));
}
BENCHMARK(BM_SnapshotBuiltAfresh)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SnapshotFromTheCache(benchmark::State& state) {
  Rig rig;
  rig.bridge().snapshot(true);
  for (auto _ : state) benchmark::DoNotOptimize(rig.bridge().snapshot(false));
}
BENCHMARK(BM_SnapshotFromTheCache)->Unit(benchmark::kMicrosecond);

void BM_Transcript4MiB(benchmark::State& state) {
  Rig rig;
  std::size_t messages = 0;
  for (auto _ : state) {
    auto session = rig.bridge().session(std::nullopt, generated->largeFile);
    messages = session ? session->messages.size() : 0;
  }
  state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(BM_Transcript4MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_UnknownIdLookup(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) benchmark::DoNotOptimize(rig.bridge().session(std::string("no-such-session"), std::nullopt));
}
BENCHMARK(BM_UnknownIdLookup)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
  std::fprintf(stderr, "generating %d session files...\n", vantrel::kSessionFiles);
  vantrel::generate();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete vantrel::generated;  // removes the home
  return 0;
}
