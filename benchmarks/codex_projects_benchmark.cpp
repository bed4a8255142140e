// What the Codex projects tab costs with a host's largest snapshot (the 54
// MB one of the hostile-host test, read with the controller's limits): the
// copy of the model's Codex state taken on the UI thread when it changes,
// one whole build of the tab (off the UI thread for a snapshot this large),
// and bringing the tab's lists to a build on the UI thread, the first time
// and again with nothing changed (a relative-time tick).
//   codex_projects_benchmark [REPEATS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <type_traits>

#include "controller/screens/CodexProjectsPanel.h"
#include "controller/ui/CodexProjectsObject.h"
#include "core/api/ReceivedBounds.h"
#include "core/codex/CodexRecords.h"
#include "core/json/Json.h"
#include "core/model/Commands.h"
#include "tests/support/LargeHostAnswers.h"

namespace {

using namespace vantrel;
using Clock = std::chrono::steady_clock;

double millisecondsOf(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char* name, const std::function<void()>& work, int repeats) {
  double total = 0, worst = 0;
  for (int i = 0; i < repeats; ++i) {
    const double took = millisecondsOf(work);
    total += took;
    worst = std::max(worst, took);
  }
  std::printf("%-44s mean %8.1f ms  worst %8.1f ms\n", name, total / repeats, worst);
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string command = test::hugeCodexCommandText();
  auto read = json::decode<CommandResponse>(command, json::Policy::strict,
                                            receivedLimits(std::type_identity<CommandResponse>{}));
  if (!read || !read->command.result) return 1;
  const auto found = read->command.result->find("snapshot");
  if (found == read->command.result->end()) return 1;
  auto snapshot = CodexSnapshot::fromJSONObject(found->second);
  if (!snapshot) return 1;
  CodexProjectsModelState model;
  model.snapshot = std::move(*snapshot);
  std::size_t sessions = 0;
  for (const auto& project : model.snapshot->projects) sessions += project.sessions.size();
  std::printf("%zu projects, %zu conversations\n", model.snapshot->projects.size(), sessions);

  const CodexWorkspaceState state;
  const auto now = std::chrono::system_clock::now();
  report(
      "copy of the model's Codex state (UI thread)", [&] { CodexProjectsModelState copy = model; }, repeats);
  CodexProjectsShown shown;
  report(
      "whole build of the tab", [&] { shown = codexProjectsShown(state, model, now); }, repeats);

  const QStringList roles{"id", "name", "rows"};
  double first = 0, again = 0;
  for (int i = 0; i < repeats; ++i) {
    KeyedListModel cards(roles);
    cards.nestRows({"rows", {"sessionId", "title", "subtitle", "preview"}, "sessionId", {}});
    auto rows = shown.projectCards;
    first += millisecondsOf([&] { cards.setRows(std::move(rows)); });
    rows = shown.projectCards;
    again += millisecondsOf([&] { cards.setRows(std::move(rows)); });
  }
  std::printf("%-44s mean %8.1f ms\n", "project cards shown (UI thread), first", first / repeats);
  std::printf("%-44s mean %8.1f ms\n", "project cards shown again, unchanged", again / repeats);
  return 0;
}
