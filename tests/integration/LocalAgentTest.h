#pragma once
// A test fixture with a private X server and HOME that starts the real agent
// on them on demand.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/integration/LocalAgentProcess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MissingService.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {

class LocalAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    x_ = XTestServer::start(whyNot);
    if (!x_) VANTREL_SKIP_MISSING_SERVICE("no X server: " << whyNot);
  }
  void TearDown() override { agent_.reset(); }

  // Starts the agent (with `extra` environment entries) and reads its base
  // URL; a fatal failure if it never reports ready.
  void startAgent(const std::vector<std::string>& extra = {}) {
    agent_ = spawnLocalAgent(home_, tokens(), x_->displayName(), extra);
    ASSERT_TRUE(agent_);
    auto base = localAgentBaseURL(*agent_);
    ASSERT_TRUE(base) << agent_->output();
    base_ = *base;
  }

  std::filesystem::path tokens() const { return home_ / "tokens"; }

  std::unique_ptr<XTestServer> x_;
  TemporaryFolder folder_;
  std::filesystem::path home_ = folder_.path();
  std::unique_ptr<ChildProcess> agent_;
  std::string base_;
};

}  // namespace vantrel::test
