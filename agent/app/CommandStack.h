#pragma once
// One owner's command stack: an executor with its own input-hold registry,
// gamepad streams, upload staging, key and replay caches and low-latency
// input path, over the composed handlers of every command family. The agent
// builds two, the coordinator's and the local control plane's own; they act
// on the same desktop and share no command state, so one owner's stop,
// emergency stop or blind release never touches the other's held input.
//
// buildCommandStack is the one place a stack is put together: start-up and
// the tests use it, and a new command family plugs in there.
// Main actor, except the registry (its own lock) and the input path (its own
// serial dispatch).

#include <memory>
#include <optional>
#include <string>

#include "agent/commands/HostInputHandlers.h"
#include "agent/commands/HostLowLatencyInputFastPath.h"
#include "agent/commands/PhoneHostCommands.h"
#include "agent/commands/PhoneMediaUploads.h"
#include "core/concurrency/Clock.h"
#include "core/concurrency/SerialQueue.h"
#include "core/util/Environment.h"

namespace vantrel {

class BenchmarkSurfaceDisplay;
class MainExecutor;
class CodexHostServices;
class HostCommandExecutor;
class HostGamepadHandlers;
class ComposedCommandHandlers;
class InputHoldRegistry;
class SettingsStore;
class TokenStore;

struct CommandStackOptions {
  // Names the stack: its upload staging folder and its log lines
  // ("cloud" for the coordinator's, "local" for the control plane's).
  std::string owner;
  // What the handlers act on; shared by every stack, outlives it.
  HostInputPlatform desktop;
  // Null: encrypted commands cannot be opened and there is no input path.
  TokenStore* tokenStore = nullptr;
  // The phone-host switch is read here; outlives the stack.
  const SettingsStore& settings;
  // The hold timeout, the phone-host switch and the upload folders.
  EnvironmentLookup environment;
  const Clock& clock = SystemClock::shared();
  // Absent: the staging folder "<owner>" under the agent's upload staging
  // and "~/Vantrel Uploads", from the environment; without a home folder no
  // uploads are taken.
  std::optional<PhoneMediaUploadPaths> uploadPaths;
  // Where the low-latency input path's work runs, one item at a time (it
  // outlives the stack); null: no input path.
  SerialQueue* lowLatencyQueue = nullptr;
  // Opens the phone mirroring application; unset: it is never found.
  PhoneHostCommands::ApplicationOpener openApplication;
  // The benchmark switches of the input handlers; their sleeper is `sleeper`.
  HostInputHandlers::Options input;
  // Times the pauses between a command's steps (drags, pastes, the Codex
  // prompt sequence); must wake on the main actor. Null: no pauses.
  Sleeper* sleeper = nullptr;
  // The Codex bridge the Codex commands run over, shared by every stack for
  // its caches; null: the Codex commands are unknown.
  CodexHostServices* codex = nullptr;
  // Where this stack's benchmark surfaces are drawn; null: the benchmark
  // surface commands are unknown.
  std::shared_ptr<BenchmarkSurfaceDisplay> benchmarkDisplay;
  // The main actor the benchmark surfaces live on: keyboard text reaches the
  // typing surface only when it is handled there, and the input path sends
  // its text there while the surface is up. Null: the caller's thread is the
  // main actor.
  MainExecutor* main = nullptr;
};

class CommandStack {
 public:
  ~CommandStack();
  CommandStack(const CommandStack&) = delete;
  CommandStack& operator=(const CommandStack&) = delete;

  const std::string& owner() const;
  HostCommandExecutor& executor();
  InputHoldRegistry& inputHolds();
  // The composed handlers the executor dispatches to; a publisher's own
  // low-latency input path runs over these too.
  CommandHandlers& handlers();
  // Absent without a token store or a serial dispatch.
  HostLowLatencyInputFastPath* lowLatencyInput();

  // What a publisher needs to open sealed input of its own sessions.
  TokenStore* tokenStore() const;
  const Clock& clock() const;

  // Absent without a home folder.
  PhoneMediaUploads* uploads();

  struct Parts;

 private:
  friend std::unique_ptr<CommandStack> buildCommandStack(CommandStackOptions options);
  explicit CommandStack(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

std::unique_ptr<CommandStack> buildCommandStack(CommandStackOptions options);

// Each owner's uploads stage in a folder of their own, so an upload id one
// route chose can never touch another route's upload.
PhoneMediaUploadPaths ownerUploadPaths(PhoneMediaUploadPaths paths, const std::string& owner);

}  // namespace vantrel
