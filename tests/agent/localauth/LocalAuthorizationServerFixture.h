#pragma once
// The authorization server on 127.0.0.1 for tests: an I/O runtime, a main
// actor on its own thread, a recording command executor, and a listener
// started for a host actor on any free port.

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <chrono>
#include <memory>
#include <thread>

#include "agent/commands/CommandHandlers.h"
#include "agent/commands/HostCommandExecutor.h"
#include "agent/commands/InputHoldRegistry.h"
#include "agent/commands/RecordingInputHoldSender.h"
#include "agent/localauth/LocalAuthorizationV2HTTPRouter.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/IoRuntime.h"
#include "core/localauth/HostAuthorization.h"
#include "tests/support/WaitUntil.h"

namespace vantrel::test {

class LocalAuthorizationServerFixture : public ::testing::Test {
 protected:
  LocalAuthorizationServerFixture() {
    runtime_.start();
    mainThread_ = std::thread([this] { main_.context().run(); });
  }

  ~LocalAuthorizationServerFixture() override { stopServing(); }

  // Stops the listener, the runtime and the main actor; once. A fixture whose
  // own members the host or its tasks use calls it from its destructor, so
  // nothing runs after those members are gone.
  void stopServing() {
    if (!mainThread_.joinable()) return;
    if (listener_) listener_->stop();
    listener_.reset();
    runtime_.stop();
    runtime_.join();
    mainWork_.reset();
    main_.stop();
    mainThread_.join();
  }

  // Serves `host_` and waits until the listener has published its port.
  void startListener() {
    LocalAuthorizationV2HTTPListenerOptions options;
    options.port = 0;
    options.address = "127.0.0.1";
    listener_ = makeLocalAuthorizationV2HTTPListener(host_, executor_, main_, runtime_, options);
    ASSERT_TRUE(listener_->start().ok());
    ASSERT_TRUE(test::waitUntil("the listener's port",
                                [&] { return listener_->portBox()->value() != kLocalAuthorizationV2Port; }));
  }

  IoRuntime runtime_{2};
  IoContextMainExecutor main_;
  asio::executor_work_guard<asio::io_context::executor_type> mainWork_{main_.executor()};
  std::thread mainThread_;
  RecordingCommandHandlers handlers_;
  RecordingInputHoldSender sender_;
  InputHoldRegistry holds_{sender_, SystemClock::shared(), 20};
  HostCommandExecutor executor_{nullptr, handlers_, holds_};
  std::shared_ptr<VantrelLocalAuthorizationHost> host_;
  std::unique_ptr<LocalAuthorizationV2HTTPListener> listener_;
};

}  // namespace vantrel::test
