// The embedded web console in headless Chromium against a freshly installed
// agent under a private Xvfb: pair, the owner's approval (the page says what
// is pending and goes on once it is given), a session, a drawn frame, a typed
// key that reaches an X client, the end. A screenshot is kept as an artifact.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>

#include "tests/integration/LocalAgentProcess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/MissingService.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

TEST(WebConsoleBrowserTest, PairsStreamsTypesAndEnds) {
  const fs::path browserDir = browserScriptsFolder();
  if (auto missing = missingHeadlessChromium()) VANTREL_SKIP_MISSING_SERVICE(*missing);
  std::string whyNot;
  auto x = XTestServer::start(whyNot);
  if (!x) VANTREL_SKIP_MISSING_SERVICE("no X server: " << whyNot);

  const test::TemporaryFolder temporary;
  const fs::path home = temporary.path();
  const fs::path tokens = home / "tokens";

  // The window that should receive what the browser types.
  auto client = XTestClient::start(*x, "Typing target");
  ASSERT_TRUE(client);
  ASSERT_TRUE(x->run({"xdotool", "windowactivate", "--sync", std::to_string(client->windowId())}));

  auto agent = spawnLocalAgent(home, tokens, x->displayName());
  ASSERT_TRUE(agent);
  auto base = localAgentBaseURL(*agent);
  ASSERT_TRUE(base) << agent->output();
  const std::string url = *base + "/";

  const fs::path artifacts = fs::path(VANTREL_BINARY_DIR) / "test-artifacts";
  fs::create_directories(artifacts);
  const fs::path screenshot = artifacts / "web-console.png";
  fs::remove(screenshot);
  const std::size_t from = client->lineCount();

  auto browser = ChildProcess::spawnCapturingAll({"node", (browserDir / "console.mjs").string(), url, tokens.string(),
                                                  VANTREL_OWNER_TOOL, screenshot.string(), "q"},
                                                 {});
  ASSERT_TRUE(browser);
  // The script bounds each of its steps itself; this bounds the whole, a
  // Chromium start included, which alone took over 60 s on a loaded machine
  // (the console ended its session after the 90 s once allowed here).
  const bool ended = browser->waitForOutput("STEP session ended", std::chrono::seconds(240));
  const int status = browser->wait();
  EXPECT_TRUE(ended) << browser->output() << "\n--- agent\n" << agent->output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << browser->output();
  EXPECT_NE(browser->output().find("STEP frame drawn 1280x800"), std::string::npos) << browser->output();

  // The typed key arrived at the focused X window (a loaded CI machine can
  // take seconds to deliver it).
  EXPECT_TRUE(client->waitForLine("key_press 0x71 q", from, std::chrono::seconds(20)))
      << browser->output() << "\n--- X client\n"
      << client->transcript() << "\n--- agent\n"
      << agent->output();
  ASSERT_TRUE(fs::exists(screenshot));
  EXPECT_GT(fs::file_size(screenshot), 10'000u);

  kill(agent->pid(), SIGTERM);
  EXPECT_TRUE(agent->waitForOutput("VANTREL_STOP")) << agent->output();
  agent->wait();
}

}  // namespace
}  // namespace vantrel::test
