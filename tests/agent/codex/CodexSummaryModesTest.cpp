// The summary modes' exact lines and exit statuses on hand-written homes.
#include <gtest/gtest.h>

#include <sstream>

#include "agent/codex/CodexSummaryModes.h"
#include "tests/agent/codex/CodexBridgeFakes.h"
#include "tests/support/platform/permissions/FakePermissionSystem.h"

namespace vantrel::test {
namespace {

using namespace codexFixture;

struct Printed {
  int status;
  std::string text;
};

class CodexSummaryModesTest : public ::testing::Test {
 protected:
  Printed snapshot() {
    std::ostringstream out;
    auto bridge = rig_.bridge();
    int status = codexSnapshotSummary(bridge, out);
    return {status, out.str()};
  }
  Printed archives() {
    std::ostringstream out;
    auto bridge = rig_.bridge();
    int status = codexArchivesSummary(bridge, rig_.clock, out);
    return {status, out.str()};
  }
  Printed session(const std::string& id) {
    std::ostringstream out;
    auto bridge = rig_.bridge();
    int status = codexSessionSummary(bridge, id, rig_.clock, out);
    return {status, out.str()};
  }
  void writeProject(const std::string& name, int sessions, bool archived, std::int64_t time) {
    for (int i = 0; i < sessions; ++i) {
      std::string id = name + "-" + std::to_string(i);
      rig_.home.write(
          std::string(archived ? ".codex/archived_sessions/" : ".codex/sessions/") + "rollout-" + id + ".jsonl",
          R"({"type":"session_meta","payload":{"id":")" + id + R"(","cwd":"/w/)" + name +
              R"("}})"
              "\n",
          time + i);
    }
  }
  BridgeRig rig_;
};

TEST_F(CodexSummaryModesTest, StandardHome) {
  writeStandardCodexHome(rig_.home);
  Printed printed = snapshot();
  EXPECT_EQ(printed.status, 0);
  EXPECT_EQ(printed.text,
            "projects=3 decodedProjects=3 archivedProjects=0 decodedArchivedProjects=0 recentSessions=6 warnings=2\n"
            "3\tshown=3\tAlpha App\t/home/me/src/alpha\n"
            "  session\taaaaaaaa-0000-4000-8000-000000000001\tLogin bug fix\tmessages=0\tpreview=Fix the login bug in "
            "the web app\n"
            "  session\taaaaaaaa-0000-4000-8000-000000000002\tParser tests (renamed)\tmessages=0\tpreview=# Add tests: "
            "for the parser\n"
            "  session\tcccccccc-0000-4000-8000-000000000004\tTry the refactor in a worktree\tmessages=0\tpreview=Try "
            "the refactor in a worktree\n"
            "2\tshown=2\tbeta\t/home/me/src/beta/\n"
            "  session\tbbbbbbbb-0000-4000-8000-000000000003\tBeta release notes\tmessages=0\tpreview=Write the "
            "release notes\n"
            "  session\teeeeeeee-0000-4000-8000-000000000006\tReview the notes\tmessages=0\tpreview=Review the notes\n"
            "0\tshown=0\tdelta\t/home/me/src/delta\n");

  Printed archived = archives();
  EXPECT_EQ(archived.status, 0);
  EXPECT_EQ(archived.text,
            "archivedProjects=2 archivedConversations=2 shownConversations=2 elapsedMs=0\n"
            "archived\t1\tshown=1\tAlpha App\t/home/me/src/alpha\n"
            "  archived-session\tffffffff-0000-4000-8000-000000000008\tArchived alpha idea\t2024-12-21T10:00:01.000Z\n"
            "archived\t1\tshown=1\tgamma\t/home/me/src/gamma\n"
            "  archived-session\tffffffff-0000-4000-8000-000000000007\tOld gamma work\t2024-12-20T10:00:01.000Z\n");

  Printed login = session(kAlphaLogin);
  EXPECT_EQ(login.status, 0);
  EXPECT_EQ(login.text,
            "session=aaaaaaaa-0000-4000-8000-000000000001 title=Login bug fix messages=2 collapsed=2 elapsedMs=0\n"
            "change\t1 file changed\t+2\t-1\tfiles=1\tsource=Patch\n"
            "  file\tsrc/login.ts\t+2\t-1\n");

  Printed quiet = session(kBetaPinned);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.text,
            "session=bbbbbbbb-0000-4000-8000-000000000003 title=Beta release notes messages=1 collapsed=1 elapsedMs=0\n"
            "change=nil\n");

  EXPECT_EQ(session("no-such-session").text, "session=nil elapsedMs=0\n");
  EXPECT_EQ(session("no-such-session").status, 2);
}

TEST_F(CodexSummaryModesTest, HomeWithoutProjects) {
  rig_.home.write(".codex/sessions/rollout-scratch.jsonl",
                  R"({"type":"session_meta","payload":{"id":"s","cwd":"/tmp/scratch"}})"
                  "\n");
  Printed printed = snapshot();
  EXPECT_EQ(printed.status, 2);
  EXPECT_EQ(printed.text,
            "projects=0 decodedProjects=0 archivedProjects=0 decodedArchivedProjects=0 recentSessions=1 warnings=3\n");
  Printed archived = archives();
  EXPECT_EQ(archived.status, 2);
  EXPECT_EQ(archived.text, "archivedProjects=0 archivedConversations=0 shownConversations=0 elapsedMs=0\n");
}

TEST_F(CodexSummaryModesTest, ListsAreCut) {
  for (int p = 0; p < 25; ++p)
    writeProject("p" + std::to_string(100 + p), p == 24 ? 7 : 1, false, kCodexFixtureEpoch + p * 100);
  writeProject("old", 7, true, kCodexFixtureEpoch);
  Printed printed = snapshot();
  EXPECT_EQ(printed.status, 0);
  std::istringstream lines(printed.text);
  std::string header, line;
  std::getline(lines, header);
  EXPECT_EQ(header,
            "projects=25 decodedProjects=25 archivedProjects=0 decodedArchivedProjects=0 recentSessions=31 warnings=2");
  int projectLines = 0, sessionLines = 0;
  while (std::getline(lines, line)) (line.starts_with("  session\t") ? sessionLines : projectLines)++;
  EXPECT_EQ(projectLines, 20);
  EXPECT_EQ(sessionLines, 5 + 19);  // the newest project has 7 sessions

  Printed archived = archives();
  EXPECT_EQ(archived.text.substr(0, archived.text.find('\n')),
            "archivedProjects=1 archivedConversations=7 shownConversations=7 elapsedMs=0");
  std::size_t shown = 0;
  for (std::size_t at = archived.text.find("  archived-session\t"); at != std::string::npos;
       at = archived.text.find("  archived-session\t", at + 1)) {
    ++shown;
  }
  EXPECT_EQ(shown, 5u);
}

TEST_F(CodexSummaryModesTest, ChangeWithoutCountsAndEmptyTranscript) {
  rig_.home.write(
      ".codex/sessions/rollout-counts.jsonl",
      joinLines(
          {R"({"type":"session_meta","payload":{"id":"counts","cwd":"/w/c"}})",
           R"({"type":"event_msg","payload":{"type":"user_message","message":"go"}})",
           R"({"type":"event_msg","payload":{"type":"exec_command_end","stdout":"Updated the following files:\nM a.txt\n"}})",
           R"({"type":"event_msg","payload":{"type":"agent_message","message":"done"}})"}));
  Printed printed = session("counts");
  EXPECT_EQ(printed.status, 0);
  EXPECT_EQ(printed.text,
            "session=counts title=go messages=2 collapsed=2 elapsedMs=0\n"
            "change\t1 file changed\t+-1\t--1\tfiles=1\tsource=Command\n"
            "  file\ta.txt\t+-1\t--1\n");
  rig_.home.write(".codex/sessions/rollout-silent.jsonl",
                  R"({"type":"session_meta","payload":{"id":"silent","cwd":"/w/s"}})"
                  "\n");
  Printed silent = session("silent");
  EXPECT_EQ(silent.status, 2);
  EXPECT_EQ(silent.text, "session=silent title=s messages=0 collapsed=0 elapsedMs=0\nchange=nil\n");
}

TEST(CodexPermissionSummaryTest, BothOrNothing) {
  struct Case {
    bool screen;
    bool accessibility;
    const char* text;
    int status;
  };
  const Case cases[] = {
      {true, true, "screenCapture=true\naccessibility=true\nscreenControl=true\nmissing=\n", 0},
      {false, true, "screenCapture=false\naccessibility=true\nscreenControl=false\nmissing=Screen & System Audio\n", 2},
      {true, false, "screenCapture=true\naccessibility=false\nscreenControl=false\nmissing=Accessibility\n", 2},
  };
  for (const Case& c : cases) {
    PermissionState state;
    state.screenCaptureGranted = c.screen;
    state.accessibilityGranted = c.accessibility;
    std::ostringstream out;
    EXPECT_EQ(codexPermissionSummary(state, out), c.status);
    EXPECT_EQ(out.str(), c.text);
  }
}

}  // namespace
}  // namespace vantrel::test
