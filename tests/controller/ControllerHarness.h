#pragma once
// A controller model built by the controller's assembly on a test-driven
// main actor, with in-memory settings and tokens, a manual clock (sleeps wait
// until the test advances it), a fake DNS-SD browser and real curl
// transports for the stand-in servers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "controller/app/ControllerAssembly.h"
#include "controller/model/VantrelAppModel.h"
#include "controller/routes/DnsSdFallback.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/ManualClock.h"
#include "core/concurrency/Runtimes.h"
#include "core/settings/SettingsStore.h"
#include "core/storage/TokenStore.h"
#include "platform/discovery/ServiceBrowser.h"
#include "platform/http/CurlTransport.h"
#include "tests/support/FreePort.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/RefusingSettingsStore.h"
#include "tests/support/platform/discovery/FakeServiceBrowser.h"

namespace vantrel::test {

// What a shell command printed on stdout ("" when it could not start).
inline std::string shellOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  return out;
}

class ControllerHarness {
 public:
  // The command-line discovery fallback finds nothing unless a test clears
  // this: an avahi-daemon on the machine would name hosts beyond loopback.
  ControllerHarness() : transport_(std::make_shared<CurlTransport>(test::httpRuntime())) {
    (void)defaults.setString(kDnsSdProgramDefaultsKey, "/nonexistent/avahi-browse");
  }
  // Background requests (revocations) still awaiting the transport finish
  // before the main actor they resume on goes away.
  ~ControllerHarness() {
    assembly_.reset();
    main_.context().restart();
    main_.runFor(std::chrono::seconds(2));
  }

  std::map<std::string, std::string, std::less<>> env;
  testing::RefusingSettingsStore defaults;
  MemorySettingsStore pairing;
  std::shared_ptr<MemoryTokenStore> tokens = std::make_shared<MemoryTokenStore>();
  // The model's token store instead of `tokens` (failure tests).
  std::shared_ptr<TokenStore> tokenStore;
  FakeServiceBrowser* browser = nullptr;  // the last one the model made
  int browsersMade = 0;
  std::optional<std::string> apiURL;
  // The transport of route clients; the plain one when absent.
  std::shared_ptr<HttpTransport> routeTransport;

  // The hosted service's test CA: the hosted transport trusts it from now on.
  void trustHostedCA(const std::string& caFile) {
    transport_ = std::make_shared<CurlTransport>(test::httpRuntime(), CurlTransportOptions{caFile, nullptr});
  }

  // Built as the shipped controller is, with this harness's stores,
  // transports and browser.
  VantrelAppModel& make() {
    auto environment = env;
    if (apiURL) environment["VANTREL_API_URL"] = *apiURL;
    ControllerAssemblyOptions options;
    options.standardDefaults = &defaults;
    options.localPairingDefaults = &pairing;
    options.tokenStore = tokenStore ? tokenStore : tokens;
    options.hostedTransport = transport_;
    options.probeTransport = transport_;
    options.routeTransport = routeTransport ? routeTransport : transport_;
    options.makeServiceBrowser = [this]() -> std::unique_ptr<ServiceBrowser> {
      auto made = std::make_unique<FakeServiceBrowser>();
      browser = made.get();
      ++browsersMade;
      return made;
    };
    assembly_.reset();
    assembly_ = std::make_unique<ControllerAssembly>(runtimes_, clock_, clock_, environmentFrom(std::move(environment)),
                                                     std::move(options));
    return *assembly_->model();
  }
  VantrelAppModel& model() { return *assembly_->model(); }
  std::shared_ptr<VantrelAppModel> shared() { return assembly_ ? assembly_->model() : nullptr; }
  void reset() {
    assembly_.reset();
    main_.poll();
  }

  // Runs the main actor until `done` holds (real time, 10 s at most).
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      main_.runFor(std::chrono::milliseconds(5));
      main_.context().restart();
    }
    return true;
  }
  // Runs one model operation to its end.
  void await(asio::awaitable<void> task) {
    bool finished = false;
    asio::co_spawn(main_.asioExecutor(), std::move(task), [&](std::exception_ptr) { finished = true; });
    runUntil([&] { return finished; });
  }
  // Runs `body` as a task of the main actor, now.
  // Waits for it however long the actor is held: the task refers to this
  // frame, so it must not outlive it.
  void onMain(const std::function<void()>& body) {
    bool ran = false;
    main_.post([&] {
      body();
      ran = true;
    });
    if (!runUntil([&] { return ran; }, std::chrono::seconds(30))) {
      ADD_FAILURE() << "the main actor ran nothing for 30 s";
      while (!runUntil([&] { return ran; })) {
      }
    }
  }
  void poll() {
    main_.poll();
    main_.context().restart();
  }
  void advance(std::chrono::steady_clock::duration by) {
    clock_.advance(by, [this] { poll(); });
  }
  // Runs until `done` while the manual clock follows real time, so the
  // model's polls and pauses pass.
  bool tickUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      runUntil([] { return false; }, std::chrono::milliseconds(10));
      advance(std::chrono::milliseconds(25));
    }
    return true;
  }
  // Runs one model operation to its end on real time.
  void awaitTicking(asio::awaitable<void> task) {
    bool finished = false;
    asio::co_spawn(main_.asioExecutor(), std::move(task), [&](std::exception_ptr) { finished = true; });
    tickUntil([&] { return finished; });
  }

  IoContextMainExecutor& main() { return main_; }
  // The test process's runtimes, as the shipped program's entry point builds them.
  Runtimes& runtimes() { return runtimes_; }
  ManualClock& clock() { return clock_; }
  std::shared_ptr<HttpTransport> transport() { return transport_; }

 private:
  IoContextMainExecutor main_;
  Runtimes runtimes_{main_};
  // Wall time starts now: hosts check the request proofs it dates.
  ManualClock clock_{std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
  std::shared_ptr<HttpTransport> transport_;
  std::unique_ptr<ControllerAssembly> assembly_;
};

}  // namespace vantrel::test
