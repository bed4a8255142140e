#include "agent/app/CommandStack.h"

#include "agent/codex/CodexHostServices.h"
#include "agent/commands/BenchmarkSurfaces.h"
#include "agent/commands/ComposedCommandHandlers.h"
#include "agent/commands/HostCommandExecutor.h"
#include "agent/commands/HostGamepadHandlers.h"
#include "agent/commands/InputHoldRegistry.h"
#include "core/concurrency/MainExecutor.h"

namespace vantrel {

struct CommandStack::Parts {
  explicit Parts(CommandStackOptions o) : options(std::move(o)) {}

  CommandStackOptions options;
  InjectorHoldEventSender holdSender{options.desktop.input};
  InputHoldRegistry inputHolds{holdSender, options.clock, inputHoldTimeoutSeconds(options.environment)};
  HostInputHandlers input{options.desktop, inputHolds, nullptr, inputOptions()};
  HostGamepadHandlers gamepad{inputHolds, options.desktop.accessibility,
                              ComposedCommandHandlers::pointerMoveThrough(input)};
  std::optional<PhoneMediaUploads> uploads;
  PhoneHostCommands phone{options.settings, options.environment, options.openApplication};
  std::unique_ptr<CodexCommands> codex;
  std::unique_ptr<BenchmarkCommands> benchmarks;
  std::unique_ptr<ComposedCommandHandlers> handlers;
  std::unique_ptr<HostCommandExecutor> executor;
  std::unique_ptr<HostLowLatencyInputFastPath> lowLatencyInput;

  // Keyboard text meets the benchmark: the typing surface takes it first,
  // and the real-keyboard arm file lets it through the reject switch.
  HostInputHandlers::Options inputOptions() {
    HostInputHandlers::Options o = options.input;
    o.sleeper = options.sleeper;
    if (!o.benchmarkTyping) {
      o.benchmarkTyping = [this](const KeyboardTextCommand& command) -> std::optional<CommandOutcome> {
        // The surfaces are the main actor's; the input path's own thread
        // types instead.
        if (!benchmarks || (options.main && !options.main->isCurrent())) return std::nullopt;
        return benchmarks->applyBenchmarkTyping(command);
      };
    }
    if (!o.realKeyboardArmed) {
      o.realKeyboardArmed = [environment = options.environment, &clock = options.clock] {
        return BenchmarkRealKeyboardArm::isArmed(environment, clock.wallNow());
      };
    }
    return o;
  }
};

PhoneMediaUploadPaths ownerUploadPaths(PhoneMediaUploadPaths paths, const std::string& owner) {
  paths.stagingRoot /= owner;
  return paths;
}

std::unique_ptr<CommandStack> buildCommandStack(CommandStackOptions options) {
  auto parts = std::make_unique<CommandStack::Parts>(std::move(options));
  CommandStack::Parts& p = *parts;
  const CommandStackOptions& o = p.options;

  auto uploadPaths = o.uploadPaths;
  if (!uploadPaths) {
    if (auto standard = PhoneMediaUploadPaths::fromEnvironment(o.environment)) {
      uploadPaths = ownerUploadPaths(*standard, o.owner);
    }
  }
  if (uploadPaths) p.uploads.emplace(*uploadPaths, o.clock);

  // Every family beyond input and gamepad, asked in this order; a new family
  // is constructed in Parts and listed here.
  ComposedCommandHandlers::Parts composed;
  composed.gamepad = &p.gamepad;
  if (p.uploads) composed.families.push_back(&*p.uploads);
  composed.families.push_back(&p.phone);
  if (o.codex) {
    p.codex = o.codex->makeCommands(p.input, o.sleeper);
    composed.families.push_back(p.codex.get());
  }
  if (o.benchmarkDisplay) {
    p.benchmarks = std::make_unique<BenchmarkCommands>(*o.benchmarkDisplay, o.clock);
    composed.families.push_back(p.benchmarks.get());
  }
  p.handlers = std::make_unique<ComposedCommandHandlers>(p.input, std::move(composed));

  p.executor = std::make_unique<HostCommandExecutor>(o.tokenStore, *p.handlers, p.inputHolds, o.clock);
  if (o.tokenStore && o.lowLatencyQueue) {
    HostLowLatencyInputFastPath::TypingSurfaceRoute typingSurface{};
    if (p.benchmarks && o.main) {
      typingSurface.shown = [benchmarks = p.benchmarks.get()] { return benchmarks->typingSurfaceShown(); };
      typingSurface.mainActor = o.main;
    }
    // One reader for both routes: one replay cache, one key cache.
    p.lowLatencyInput = std::make_unique<HostLowLatencyInputFastPath>(
        p.executor->sealedCommands(), *p.handlers, p.inputHolds, *o.lowLatencyQueue, std::move(typingSurface));
  }
  return std::unique_ptr<CommandStack>(new CommandStack(std::move(parts)));
}

CommandStack::CommandStack(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

// Members go in reverse: the input path (whose queued work then does
// nothing) before the handlers and the registry it uses.
CommandStack::~CommandStack() = default;

const std::string& CommandStack::owner() const { return parts_->options.owner; }
HostCommandExecutor& CommandStack::executor() { return *parts_->executor; }
InputHoldRegistry& CommandStack::inputHolds() { return parts_->inputHolds; }
CommandHandlers& CommandStack::handlers() { return *parts_->handlers; }
HostLowLatencyInputFastPath* CommandStack::lowLatencyInput() { return parts_->lowLatencyInput.get(); }
TokenStore* CommandStack::tokenStore() const { return parts_->options.tokenStore; }
const Clock& CommandStack::clock() const { return parts_->options.clock; }
PhoneMediaUploads* CommandStack::uploads() { return parts_->uploads ? &*parts_->uploads : nullptr; }

}  // namespace vantrel
