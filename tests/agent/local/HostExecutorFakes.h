#pragma once
// The host side that local sessions run commands and frames through, on
// fakes: an executor over recording handlers, permissions the test sets and
// a 1600×900 screen.

#include <memory>

#include "agent/commands/HostCommandExecutor.h"
#include "agent/commands/RecordingInputHoldSender.h"
#include "core/concurrency/Clock.h"
#include "core/storage/TokenStore.h"
#include "platform/x11/ScreenFrameProvider.h"
#include "tests/support/platform/permissions/FakePermissionSystem.h"
#include "tests/support/platform/x11/FakeScreenGrabber.h"

namespace vantrel::testing {

struct HostExecutorFakes {
  HostExecutorFakes(TokenStore& store, const Clock& clock)
      : holds{holdSender, clock, 20},
        executor{&store, handlers, holds, clock},
        frames{grabber, permissions.env, clock} {}

  RecordingCommandHandlers handlers;
  RecordingInputHoldSender holdSender;
  InputHoldRegistry holds;
  HostCommandExecutor executor;
  FakePermissionEnvironment permissions;
  std::shared_ptr<FakeScreenGrabber> grabber =
      std::make_shared<FakeScreenGrabber>(1600, 900, DisplayBounds{0, 0, 1600, 900});
  ScreenFrameProvider frames;
};

}  // namespace vantrel::testing
