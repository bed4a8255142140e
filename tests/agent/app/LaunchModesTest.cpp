#include "agent/app/LaunchModes.h"

#include <gtest/gtest.h>

#include <map>

namespace vantrel {
namespace {

struct ModeCase {
  const char* name;
  std::vector<std::string> arguments;  // element 0 is the program path
  LaunchModeKind expected;
  std::optional<std::string> argument;
};

const ModeCase kModeCases[] = {
    {"no flags", {"vantrel"}, LaunchModeKind::hostAgent, std::nullopt},
    {"empty list", {}, LaunchModeKind::hostAgent, std::nullopt},
    {"first matching mode wins",
     {"vantrel", "--render-controller-png", "x.png", "--codex-snapshot-summary"},
     LaunchModeKind::codexSnapshotSummary,
     std::nullopt},
    {"update helpers come before summaries",
     {"vantrel", "--codex-snapshot-summary", "--complete-mac-agent-update"},
     LaunchModeKind::completeAgentUpdate,
     std::nullopt},
    {"helper flag as program path is not a flag",
     {"--probe-update-file-snapshot"},
     LaunchModeKind::hostAgent,
     std::nullopt},
    {"render without a value falls through",
     {"vantrel", "--render-controller-png"},
     LaunchModeKind::hostAgent,
     std::nullopt},
    {"render without a value, then controller window",
     {"vantrel", "--show-controller-window", "--render-controller-png"},
     LaunchModeKind::controllerWindow,
     std::nullopt},
    {"render keeps a relative path as typed",
     {"vantrel", "--render-controller-png", "./out/a.png"},
     LaunchModeKind::renderControllerPNG,
     "./out/a.png"},
    {"session summary takes the first occurrence",
     {"vantrel", "--codex-session-summary", "s1", "--codex-session-summary", "s2"},
     LaunchModeKind::codexSessionSummary,
     "s1"},
    {"flags match whole elements only",
     {"vantrel", "--show-controller", "--show-controller-window-x"},
     LaunchModeKind::hostAgent,
     std::nullopt},
    {"flags are case-sensitive", {"vantrel", "--Show-Controller-Window"}, LaunchModeKind::hostAgent, std::nullopt},
};

TEST(LaunchModesTest, ModesAreTestedInOrder) {
  for (const ModeCase& c : kModeCases) {
    LaunchMode mode = selectLaunchMode(c.arguments);
    EXPECT_EQ(mode.kind, c.expected) << c.name;
    EXPECT_EQ(mode.argument, c.argument) << c.name;
  }
}

TEST(LaunchModesTest, LaunchSwitchesReadExactlyOne) {
  auto env = [](std::map<std::string, std::string, std::less<>> values) { return environmentFrom(std::move(values)); };
  EXPECT_TRUE(
      isControllerWindowRequested({"vantrel", "--controller"}, env({{"VANTREL_SUPPRESS_CONTROLLER_AUTO_OPEN", "1"}})));
  EXPECT_TRUE(isControllerWindowRequested({"vantrel"}, env({{"VANTREL_OPEN_CONTROLLER", "1"}})));
  EXPECT_FALSE(isControllerWindowRequested({"vantrel"}, env({{"VANTREL_OPEN_CONTROLLER", "true"}})));
  EXPECT_FALSE(isControllerWindowRequested({"vantrel", "--controllers"}, env({})));
  EXPECT_TRUE(isAgentOnlyLaunch(env({{"VANTREL_AGENT_ONLY", "1"}})));
  EXPECT_TRUE(isAgentOnlyLaunch(env({{"VANTREL_SUPPRESS_CONTROLLER_AUTO_OPEN", "1"}})));
  EXPECT_FALSE(isAgentOnlyLaunch(env({{"VANTREL_AGENT_ONLY", "yes"}, {"VANTREL_SUPPRESS_CONTROLLER_AUTO_OPEN", ""}})));
}

TEST(LaunchModesTest, LaunchPresentationUnlessAgentOnlyWithoutAControllerRequest) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string, std::less<>> environment;
    bool wanted;
  };
  const Case cases[] = {
      {"nothing set", {"vantrel"}, {}, true},
      {"agent only", {"vantrel"}, {{"VANTREL_AGENT_ONLY", "1"}}, false},
      {"auto-open suppressed", {"vantrel"}, {{"VANTREL_SUPPRESS_CONTROLLER_AUTO_OPEN", "1"}}, false},
      {"agent only with --controller", {"vantrel", "--controller"}, {{"VANTREL_AGENT_ONLY", "1"}}, true},
      {"agent only with the controller switch",
       {"vantrel"},
       {{"VANTREL_AGENT_ONLY", "1"}, {"VANTREL_OPEN_CONTROLLER", "1"}},
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isLaunchPresentationWanted(c.arguments, environmentFrom(c.environment)), c.wanted) << c.name;
  }
}

TEST(LaunchModesTest, QuitIsInterceptedUnlessFullOrSystemReason) {
  EXPECT_EQ(kQuitReasonShutDown, 0x73687574u);  // 'shut'
  EXPECT_TRUE(shouldInterceptQuit(false, std::nullopt));
  EXPECT_TRUE(shouldInterceptQuit(false, fourCharCode("quia")));
  EXPECT_FALSE(shouldInterceptQuit(true, std::nullopt));
  for (std::uint32_t reason : {kQuitReasonShutDown, kQuitReasonRestart, kQuitReasonLogOut, kQuitReasonLogOutNow}) {
    EXPECT_FALSE(shouldInterceptQuit(false, reason));
  }
}

TEST(LaunchModesTest, QuitReasonComesFromParameterThenAttribute) {
  EXPECT_EQ(currentQuitReason(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(currentQuitReason(QuitReasonDescriptor{0, 0}, QuitReasonDescriptor{kQuitReasonLogOut, 0}),
            kQuitReasonLogOut);
  EXPECT_EQ(currentQuitReason(QuitReasonDescriptor{0, kQuitReasonRestart}, std::nullopt), kQuitReasonRestart);
  EXPECT_EQ(currentQuitReason(QuitReasonDescriptor{kQuitReasonShutDown, kQuitReasonRestart}, std::nullopt),
            kQuitReasonShutDown);
  EXPECT_EQ(currentQuitReason(QuitReasonDescriptor{0, 0}, QuitReasonDescriptor{0, 0}), std::nullopt);
}

}  // namespace
}  // namespace vantrel
