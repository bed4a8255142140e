// From a remote action's call in the controller model to its result, against
// the real host on loopback: "keyboard_text" (awaited) and "pointer_move",
// 200 calls each after 20 warm-up calls; median and p99, with the host's
// share (the same sealed command posted straight to the host's commands
// endpoint, sealing done beforehand), that share again on a plain socket
// instead of the controller's HTTP client and with the pairing code in the
// clear instead of sealed, and what one durable nonce record of the host's
// replay store costs on the same disk (every sealed request waits for one). Needs an X display for the host:
//   xvfb-run -a build/release/benchmarks/controller_action_benchmark build/release/vantrel
// Targets: median <= 5 ms, p99 <= 20 ms.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "agent/local/LocalPairingRequestReplayStore.h"
#include "benchmarks/BenchmarkHost.h"
#include "controller/app/ControllerAssembly.h"
#include "controller/routes/DeviceProbe.h"
#include "core/approval/ControllerApproval.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/Runtimes.h"
#include "core/concurrency/Tasks.h"
#include "core/identity/LocalPairingRequestProof.h"
#include "core/identity/UUID.h"
#include "core/settings/SettingsStore.h"
#include "core/storage/FileTokenStore.h"
#include "platform/http/CurlTransport.h"

namespace {

using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace vantrel;

constexpr const char* kPairingCode = "27182818";

using vantrel::benchmarks::Host;

// The host's ledger approves the controller key under the pairing code
// before the host starts, as its owner would.
bool approve(const fs::path& tokens, const std::string& controllerKey) {
  fs::create_directories(tokens);
  auto store = FileTokenStore::open(tokens);
  if (!store.ok() || !store->write(kPairingCode, VantrelTokenKey::localPairingCode)) return false;
  VantrelControllerApproval ledger(*store);
  auto bucket = ledger.credentialIdentity(VantrelControllerApproval::CredentialKind::localPairingCode, kPairingCode);
  if (!bucket.ok() || !ledger.admit(*bucket, controllerKey, "127.0.0.1").ok()) return false;
  return ledger.approve(*bucket, VantrelControllerApproval::fingerprint(controllerKey), "owner").ok();
}

// Runs one model operation to its end on the test-driven main actor.
void await(IoContextMainExecutor& main, asio::awaitable<void> task) {
  bool finished = false;
  asio::co_spawn(main.asioExecutor(), std::move(task), [&](std::exception_ptr) { finished = true; });
  while (!finished) {
    main.runFor(std::chrono::microseconds(200));
    main.context().restart();
  }
}

struct Figures {
  double median = 0;
  double p99 = 0;
};

// The same request on a plain blocking socket, one connection each: what
// the host and loopback take without the controller's HTTP client.
class SocketTransport final : public HttpTransport {
 public:
  asio::awaitable<Result<HttpResponse, TransferError>> send(HttpRequest request) override {
    co_return exchange(request);
  }
  asio::awaitable<Status<TransferError>> stream(HttpRequest, std::function<void(const HttpResponse&)>,
                                                std::function<bool(std::string_view)>) override {
    co_return Unexpected{TransferError{"no streams here", TransferError::Kind::other}};
  }

 private:
  static Result<HttpResponse, TransferError> exchange(const HttpRequest& request) {
    const auto fail = [](const char* why) {
      return Result<HttpResponse, TransferError>(Unexpected{TransferError{why, TransferError::Kind::other}});
    };
    // http://127.0.0.1:PORT/target
    const std::string_view url = request.url;
    const auto hostStart = url.find("://") + 3;
    const auto targetStart = url.find('/', hostStart);
    const auto colon = url.find(':', hostStart);
    if (targetStart == std::string_view::npos || colon == std::string_view::npos) return fail("url");
    const int port = std::atoi(std::string(url.substr(colon + 1, targetStart - colon - 1)).c_str());
    std::string wire = request.method + " " + std::string(url.substr(targetStart)) +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& h : request.headers) wire += h.name + ": " + h.value + "\r\n";
    if (request.body) wire += "Content-Length: " + std::to_string(request.body->size()) + "\r\n";
    wire += "\r\n" + request.body.value_or("");
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(wire.size())) {
      ::close(fd);
      return fail("send");
    }
    std::string reply;
    char buffer[16384];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    const auto headEnd = reply.find("\r\n\r\n");
    if (!reply.starts_with("HTTP/1.1 ") || headEnd == std::string::npos) return fail("reply");
    HttpResponse response;
    response.status = std::atoi(reply.substr(9, 3).c_str());
    response.body = reply.substr(headEnd + 4);
    return response;
  }
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const std::size_t n = ms.size();
  return {n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2, ms[std::min(n - 1, (n * 99 + 99) / 100 - 1)]};
}

// What one durable nonce record costs on this disk: the host commits one for
// every sealed request before the request runs.
Figures nonceCommits(const fs::path& folder) {
  LocalPairingRequestReplayStore store(folder / "benchmark-replay.sqlite3");
  std::vector<double> ms;
  for (int i = 0; i < 220; ++i) {
    const auto now = std::chrono::system_clock::now();
    const auto started = Steady::now();
    (void)store.consume(randomBase64URLNonce(), "benchmark", now + std::chrono::minutes(5), now);
    if (i >= 20) ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - started).count());
  }
  return figures(std::move(ms));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !std::getenv("DISPLAY")) {
    std::fprintf(stderr, "usage (with an X display): %s <path to vantrel>\n", argv[0]);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  char pattern[] = "/tmp/vantrel-action-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root = pattern;

  IoContextMainExecutor main;
  Runtimes runtimes(main);
  AsioSleeper sleeper(main.executor());
  MemorySettingsStore defaults, pairing;
  ControllerAssemblyOptions options;
  options.standardDefaults = &defaults;
  options.localPairingDefaults = &pairing;
  options.tokenStore = std::make_shared<MemoryTokenStore>();
  auto identity = DeviceIdentity::loadOrCreate(*options.tokenStore);
  if (!identity.ok() || !approve(root / "host" / "tokens", identity->publicKeyBase64URL())) return 1;
  Host host = vantrel::benchmarks::startHost(argv[1], root / "host", true);
  if (host.port == 0) {
    std::fprintf(stderr, "the host did not start\n");
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(host.port);
  int code = 1;
  {
    auto assembly =
        std::make_unique<ControllerAssembly>(runtimes, sleeper, SystemClock::shared(),
                                             environmentFrom({{"VANTREL_API_URL", "http://127.0.0.1:9"}}), options);
    auto model = assembly->model();
    std::optional<ProbedLegacyDevice> probed;
    await(main, [&]() -> asio::awaitable<void> {
      auto found = co_await probeDevice(base, std::make_shared<CurlTransport>(runtimes.network()));
      if (found) probed = *found;
    }());
    if (probed) {
      (void)pairing.setString(std::string(VantrelAppModel::kLocalPairingCodePrefix) + probed->device.id, kPairingCode);
      model->adoptProbedLocalMac(localNetworkMac(*probed, base, "localhost", 0));
      await(main, model->connect(probed->device));
    }
    if (!model->isSessionLive()) {
      std::fprintf(stderr, "no session: %s\n", model->lastMessage.peek().value_or("").c_str());
    } else {
      model->stopScreenPreview();  // the preview's polling is not part of an action
      struct Action {
        const char* type;
        std::function<asio::awaitable<void>(int)> call;
        JSONObject payload;
      };
      const Action actions[] = {
          {"keyboard_text",
           [&](int) { return model->sendKeyboardText("a", true); },
           {{"text", JSONValue::string("a")}}},
          {"pointer_move",
           [&](int i) { return model->sendPointerMove(i % 2 ? 1.25 : -1.25, 0); },
           {{"deltaX", JSONValue::number(4)}, {"deltaY", JSONValue::number(0)}}},
      };
      // The host's share: the same sealed command posted straight to its
      // commands endpoint, sealing done beforehand; through `transport`, or
      // the controller's own HTTP client when null.
      const std::string session = model->sessions().activeSession.peek()->id;
      auto postedDirectly = [&](const char* type, const JSONObject& payload, std::shared_ptr<HttpTransport> transport,
                                std::optional<std::string> token = std::nullopt) -> std::optional<Figures> {
        std::vector<double> ms;
        for (int i = 0; i < 220; ++i) {
          auto route = model->controlRoute();
          auto envelope = model->commandEnvelope(type, payload, session, std::string(type) + "-" + randomUUIDString());
          if (!route || !envelope) return std::nullopt;
          if (transport) route->api.setTransport(transport);
          bool posted = false;
          const auto started = Steady::now();
          await(main, [&]() -> asio::awaitable<void> {
            auto reply = co_await route->api.enqueueCommand(token.value_or(route->controllerToken), session,
                                                            std::move(*envelope));
            posted = reply.ok();
          }());
          if (!posted) return std::nullopt;
          if (i >= 20) ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - started).count());
        }
        return figures(std::move(ms));
      };
      code = 0;
      for (const auto& action : actions) {
        std::vector<double> whole;
        for (int i = 0; i < 220; ++i) {
          const auto started = Steady::now();
          await(main, action.call(i));
          if (i >= 20) whole.push_back(std::chrono::duration<double, std::milli>(Steady::now() - started).count());
        }
        auto direct = postedDirectly(action.type, action.payload, nullptr);
        auto plain = postedDirectly(action.type, action.payload, std::make_shared<SocketTransport>());
        // The pairing code in the clear: no sealed credential, so no nonce to record.
        auto unsealed = postedDirectly(action.type, action.payload, std::make_shared<SocketTransport>(),
                                       std::string("local.v1.") + kPairingCode + "." + identity->publicKeyBase64URL());
        if (!direct || !plain || !unsealed) return 1;
        const Figures all = figures(whole);
        std::printf(
            "%-14s action call to result: median %.2f ms, p99 %.2f ms (targets 5 / 20 ms); host and loopback "
            "HTTP: median %.2f ms, p99 %.2f ms (on a plain socket: %.2f / %.2f ms; unsealed: %.2f / %.2f ms); last "
            "status %s\n",
            action.type, all.median, all.p99, direct->median, direct->p99, plain->median, plain->p99, unsealed->median,
            unsealed->p99, model->sessions().lastCommandStatus.peek().value_or("-").c_str());
      }
      const Figures commits = nonceCommits(root / "host" / "tokens");
      std::printf("one durable nonce record (the host's replay store, same disk): median %.2f ms, p99 %.2f ms\n",
                  commits.median, commits.p99);
    }
    model.reset();
    assembly.reset();
    main.poll();
  }
  vantrel::benchmarks::stopHost(host);
  fs::remove_all(root);
  return code;
}
