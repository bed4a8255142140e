// The real vantrel executable, started as a user would, with a private HOME.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include <QImage>

#include "core/storage/FileTokenStore.h"
#include "tests/integration/LocalAgentProcess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeControlPlane.h"
#include "tests/support/JsonBody.h"
#include "tests/support/MissingService.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

class AgentProcessTest : public ::testing::Test {
 protected:
  std::vector<std::string> environment() const {
    return {"HOME=" + home_.string(),
            "XDG_DATA_HOME=" + (home_ / "data").string(),
            "XDG_CONFIG_HOME=" + (home_ / "config").string(),
            "VANTREL_TOKEN_STORE_DIR=" + (home_ / "tokens").string(),
            "QT_QPA_PLATFORM=offscreen",
            "XDG_RUNTIME_DIR=" + home_.string(),
            "VANTREL_LOCAL_PORT=0",
            "VANTREL_LOCAL_AUTHORIZATION_PORT=0",
            "VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR=1"};
  }

  test::TemporaryFolder temporary_;
  fs::path home_ = temporary_.path();
};

TEST_F(AgentProcessTest, StartsForwardsLinksAndQuitsOnSigterm) {
  auto agent = ChildProcess::spawnCapturingAll({VANTREL_EXECUTABLE}, environment());
  ASSERT_TRUE(agent);
  ASSERT_TRUE(agent->waitForOutput("VANTREL_START")) << agent->output();

  // A second launch hands its links to the running agent and ends.
  auto second = ChildProcess::spawnCapturingAll(
      {VANTREL_EXECUTABLE, "VANTREL-MAC://account/native-callback?code=1", "vantrel://controller", "other://x"},
      environment());
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->waitForOutput("VANTREL_FORWARDED 3")) << second->output();
  EXPECT_EQ(WEXITSTATUS(second->wait()), 0);
  EXPECT_TRUE(agent->waitForOutput("VANTREL_APP_DEEP_LINK ignored")) << agent->output();
  const std::string& out = agent->output();
  auto account = out.find("VANTREL_APP_DEEP_LINK account");
  auto controller = out.find("VANTREL_APP_DEEP_LINK controller");
  ASSERT_NE(account, std::string::npos);
  ASSERT_NE(controller, std::string::npos);
  EXPECT_LT(account, controller);

  kill(agent->pid(), SIGTERM);
  EXPECT_TRUE(agent->waitForOutput("VANTREL_STOP")) << agent->output();
  int status = agent->wait();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The agent's socket is gone with it.
  EXPECT_FALSE(fs::exists(home_ / "data" / "Vantrel" / "agent.sock"));
}

// The display going (its server ended) or Control+C ends the agent with a
// line that says what happened, never by a signal, and leaves its token
// store as it was. Control+C in the terminal that started the display ends
// both at once.
TEST_F(AgentProcessTest, ALostDisplayOrAnInterruptEndsTheAgentSayingWhy) {
  struct Case {
    const char* name;
    bool endDisplay;
    bool interrupt;
    std::vector<std::string> said;
    std::vector<int> statuses;
  };
  const Case cases[] = {
      {"display-ends", true, false, {"VANTREL_STOP reason=display-lost", "went away"}, {1}},
      {"interrupt", false, true, {"VANTREL_STOP"}, {0}},
      {"interrupt-and-display-ends", true, true, {"VANTREL_STOP"}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string whyNot;
    auto x = XTestServer::start(whyNot);
    if (!x) VANTREL_SKIP_MISSING_SERVICE("no X server: " << whyNot);
    const fs::path home = home_ / c.name;
    fs::create_directories(home);
    auto agent = spawnLocalAgent(home, home / "tokens", x->displayName());
    ASSERT_TRUE(agent);
    ASSERT_TRUE(localAgentBaseURL(*agent)) << agent->output();
    const auto pairingCode = [&]() -> std::optional<std::string> {
      auto store = FileTokenStore::open(home / "tokens");
      if (!store.ok()) return std::nullopt;
      auto code = store->read(VantrelTokenKey::localPairingCode);
      return code.ok() ? *code : std::nullopt;
    };
    const auto before = pairingCode();
    ASSERT_TRUE(before);

    if (c.interrupt) ::kill(agent->pid(), SIGINT);
    if (c.endDisplay) x->endAsInterrupted();
    const int status = agent->wait();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << agent->output();
    EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), WEXITSTATUS(status)), c.statuses.end())
        << WEXITSTATUS(status) << "\n"
        << agent->output();
    for (const std::string& said : c.said) EXPECT_NE(agent->output().find(said), std::string::npos) << said;
    EXPECT_EQ(agent->output().find("Sanitizer"), std::string::npos) << agent->output();
    EXPECT_EQ(pairingCode(), before);
  }
}

// The controller's root view, drawn offscreen whatever the display: a
// 460 by 900 view grabbed at twice its size, with the hosted service there
// and with none answering. A PNG that cannot be written says so, and the exit
// status stays 0 either way.
TEST_F(AgentProcessTest, RendersTheControllerViewIntoAPNGOrSaysItFailed) {
  FakeControlPlane plane;
  struct Case {
    fs::path file;
    std::string apiURL;
    const char* line;
  } cases[] = {
      {home_ / "shot.png", plane.baseURL(), "RENDER_OK "},
      {home_ / "offline.png", "http://127.0.0.1:1", "RENDER_OK "},
      {home_ / "no-such-folder" / "shot.png", "http://127.0.0.1:1", "RENDER_FAILED"},
  };
  for (const Case& c : cases) {
    auto env = environment();
    env.push_back("VANTREL_API_URL=" + c.apiURL);
    auto process =
        ChildProcess::spawnCapturingAll({VANTREL_EXECUTABLE, "--render-controller-png", c.file.string()}, env);
    ASSERT_TRUE(process);
    const int status = process->wait();
    process->waitForOutput(c.line, std::chrono::seconds(2));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << process->output();
    if (std::string(c.line) != "RENDER_OK ") {
      EXPECT_NE(process->output().find(c.line), std::string::npos) << process->output();
      continue;
    }
    const QImage png(QString::fromStdString(c.file.string()), "PNG");
    ASSERT_FALSE(png.isNull()) << "no PNG written at " << c.file;
    EXPECT_EQ(png.size(), QSize(920, 1800));
    // The path as typed and the size of what was grabbed, in view points:
    // read from the line, it must be the PNG's own size at twice the scale.
    const std::string prefix = "RENDER_OK " + c.file.string() + " ";
    const std::size_t at = process->output().find(prefix);
    ASSERT_NE(at, std::string::npos) << process->output();
    int width = 0;
    int height = 0;
    ASSERT_EQ(std::sscanf(process->output().c_str() + at + prefix.size(), "%dx%d\n", &width, &height), 2)
        << process->output();
    EXPECT_EQ(QSize(width, height) * 2, png.size()) << process->output();
    // The toolbar (top right) and the screen's content down to the bottom
    // are drawn; the margin at the left edge is the black background.
    const auto drawn = [&png](QRect area) {
      for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
          if ((png.pixel(x, y) & 0xffffff) != 0) return true;
        }
      }
      return false;
    };
    EXPECT_TRUE(drawn(QRect(680, 0, 240, 120))) << c.file;
    EXPECT_TRUE(drawn(QRect(300, 1680, 320, 120))) << c.file;
    EXPECT_FALSE(drawn(QRect(0, 1500, 24, 40))) << c.file;
  }
}

// VANTREL_FORCE_INCOMING_OFF=1 turns the "Allow other devices to connect"
// switch off when the controller window is asked for, and only then.
TEST_F(AgentProcessTest, ForcingIncomingConnectionsOffWritesTheSwitchForTheControllerWindowOnly) {
  struct Case {
    std::vector<std::string> arguments;
    const char* value;
    bool switchedOff;
  };
  const Case cases[] = {
      {{"--show-controller-window"}, "1", true},
      {{"--show-controller-window"}, "true", false},
      {{"--show-controller-window"}, "", false},
      {{}, "1", false},
  };
  const fs::path settings = home_ / "config" / "vantrel" / "settings.json";
  for (const Case& c : cases) {
    fs::remove(settings);
    std::vector<std::string> argv{VANTREL_EXECUTABLE};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    auto env = environment();
    env.push_back(std::string("VANTREL_FORCE_INCOMING_OFF=") + c.value);
    auto process = ChildProcess::spawnCapturingAll(argv, env);
    ASSERT_TRUE(process);
    // Both the agent and the controller window run until they are told to stop.
    ASSERT_TRUE(process->waitForOutput(c.arguments.empty() ? "VANTREL_START" : "VANTREL_CONTROLLER_READY"))
        << process->output();
    // The controller window is shown before the mode reports itself ready.
    if (!c.arguments.empty()) EXPECT_NE(process->output().find("VANTREL_CONTROLLER_WINDOW_SHOWN\n"), std::string::npos);
    kill(process->pid(), SIGTERM);
    process->wait();
    std::optional<bool> stored;
    if (std::ifstream file(settings); file) {
      const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      stored = test::jsonBody(text)["vantrel.acceptIncomingConnections"].asBool();
    }
    EXPECT_EQ(stored, c.switchedOff ? std::optional<bool>(false) : std::nullopt)
        << (c.arguments.empty() ? "agent" : c.arguments.front()) << " " << c.value << "\n"
        << process->output();
  }
}

}  // namespace
}  // namespace vantrel::test

// The cloud agent of the real executable against the fake hosted control
// plane: heartbeats with the capability map, the session poll, and a queued
// command answered.
#include "agent/snapshot/MacSnapshotProvider.h"
#include "core/storage/FileTokenStore.h"
#include "tests/support/FakeControlPlane.h"
#include "tests/support/WaitUntil.h"

namespace vantrel::test {
namespace {

TEST_F(AgentProcessTest, CloudAgentTalksToTheHostedControlPlane) {
  FakeControlPlane plane;
  {
    auto store = FileTokenStore::open(home_ / "tokens");
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->write("agent-token", VantrelTokenKey::agentToken));
  }
  RemoteSession session = plane.addActiveSession({}, "2026-12-13T10:00:00.000Z", "2026-12-13T10:00:01.000Z");
  plane.addCommand(session.id, "keyboard_text", {{"text", JSONValue::string("hi")}});

  auto env = environment();
  env.push_back("VANTREL_ENABLE_CLOUD_AGENT=1");
  env.push_back("VANTREL_API_URL=" + plane.baseURL());
  env.push_back("DISPLAY=");
  auto agent = ChildProcess::spawnCapturingAll({VANTREL_EXECUTABLE}, env);
  ASSERT_TRUE(agent);
  ASSERT_TRUE(agent->waitForOutput("VANTREL_START")) << agent->output();

  // A few seconds of the loop.
  auto completed = [&] {
    for (const RemoteCommand& command : plane.commands()) {
      if (command.status != "queued" && command.status != "running") return true;
    }
    return false;
  };
  EXPECT_TRUE(waitUntil(
      "a heartbeat and a completed command",
      [&] { return !plane.requestsTo("POST", "/v1/agent/heartbeat").empty() && completed(); },
      std::chrono::seconds(20)));
  auto heartbeats = plane.requestsTo("POST", "/v1/agent/heartbeat");
  ASSERT_FALSE(heartbeats.empty()) << agent->output();
  const std::string* authorization = heartbeats.front().header("authorization");
  ASSERT_NE(authorization, nullptr);
  EXPECT_EQ(*authorization, "Bearer agent-token");
  auto body = test::jsonBody(heartbeats.front().body);
  ASSERT_NE(body["capabilities"].asObject(), nullptr);
  EXPECT_EQ(body["capabilities"].asObject()->size(), 29u);
  // The system it runs on, as it is.
  EXPECT_EQ(test::jsonText(body, "osVersion"), operatingSystemVersionString());
  EXPECT_FALSE(plane.requestsTo("GET", "/v1/agent/sessions/active").empty());
  ASSERT_TRUE(completed());
  // A command that is not end-to-end encrypted is refused, never typed.
  EXPECT_EQ(plane.commands().front().status, "failed");

  kill(agent->pid(), SIGTERM);
  EXPECT_TRUE(agent->waitForOutput("VANTREL_STOP")) << agent->output();
  EXPECT_EQ(WEXITSTATUS(agent->wait()), 0);
}

}  // namespace
}  // namespace vantrel::test
