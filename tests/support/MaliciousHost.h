#pragma once
// A host on the local network that means harm: it speaks the host's local
// API on 127.0.0.1 (ephemeral port), proves its key to the device probe the
// way a real host does, and answers every other route as the test scripts it
// (huge names, huge or endless bodies, a byte at a time, text with newlines
// and escape sequences). Given a real host to stand in front of, it passes
// every request no script answers on to that host and its answer back, so a
// controller pairs, opens sessions and drives the host as usual while the
// scripted routes lie. It can announce itself as "_vantrel._tcp" through
// the Avahi daemon under as many service names as a test likes (inside
// with-avahi.sh). It never checks a controller's credentials.
//
// Include only from async test code.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "core/identity/DeviceIdentity.h"
#include "core/model/Devices.h"
#include "core/services/HttpTransport.h"
#include "platform/discovery/ServiceAdvertiser.h"
#include "platform/http/HttpServer.h"
#include "tests/support/ServerThread.h"

namespace vantrel::test {

class MaliciousHost {
 public:
  // How a route answers.
  struct Answer {
    int status = 200;
    std::vector<HttpHeader> headers;
    std::string body;
    // Above zero: the body goes out one byte at a time, this far apart
    // (chunked), for as long as the peer stays.
    std::chrono::milliseconds trickle{0};
    // Above zero: a chunked body this many bytes long, `body` repeated (a
    // megabyte of spaces when empty), made as it is sent, never held whole.
    std::uint64_t streamBytes = 0;
    // With an upstream host: the request goes there after all, as if no
    // route had answered it.
    bool passOn = false;

    static Answer json(int status, std::string body) { return Answer{status, {}, std::move(body)}; }
  };
  using Route = std::function<Answer(const HttpServerRequest& request)>;

  struct Options {
    // The device name the probe answers with.
    std::string name = "Hostile Host";
    // Every probe answers with a key (and so a device) never seen before,
    // each proven.
    bool freshKeyEveryProbe = false;
    // A real host's base URL ("http://127.0.0.1:PORT"): requests no route
    // answers go there (the device probe and its proof included) instead of
    // the built-in answers.
    std::string upstream;
  };

  MaliciousHost() : MaliciousHost(Options{}) {}
  explicit MaliciousHost(Options options);
  MaliciousHost(const MaliciousHost&) = delete;
  MaliciousHost& operator=(const MaliciousHost&) = delete;
  // Withdraws every announcement, then stops the server.
  ~MaliciousHost();

  // Answers `method` and raw `path` (no query) with `route` from now on,
  // before the built-in answers (the device probe included).
  void answer(std::string method, std::string path, Route route);
  void answer(std::string method, std::string path, Answer fixed);
  // Answers `method` on every raw path matching `pathPattern` whole.
  void answerMatching(std::string method, std::regex pathPattern, Route route);
  // With an upstream host: changes that host's answers to `method` on paths
  // matching `pathPattern` on their way back (the latest matching rewrite).
  using Rewrite = std::function<void(const HttpServerRequest& request, HttpResponse& answer)>;
  void rewriteMatching(std::string method, std::regex pathPattern, Rewrite rewrite);
  // Changes the name later probes answer with.
  void setName(std::string name);
  // Ends the test's scripts: routes and rewrites run no more (requests pass
  // through unchanged, or get the built-in answers), each one still running
  // returns before this does, and all of them are let go. A test calls it
  // before the locals its scripts use go, as a request in flight can outlive
  // the test's body.
  void drain();

  // The device record (with its proof over `challenge`) a probe gets now.
  // With freshKeyEveryProbe, each call makes a new key.
  DeviceResponse provenDevice(const std::string& challenge);

  std::uint16_t port() const { return server_->port(); }
  std::string baseURL() const { return server_->baseURL(); }
  // The fixed identity's device id and key (those of the last probe with
  // freshKeyEveryProbe).
  std::string deviceId() const;
  std::string publicKey() const;

  // Requests seen to `method` and raw `path`, and in all.
  std::size_t requestsTo(const std::string& method, const std::string& path) const;
  std::size_t requestCount() const { return requests_.load(); }
  // Every "METHOD path" seen, in order.
  std::vector<std::string> requestsSeen() const;
  // The upstream host's refusals (status 400 and above) as they came back,
  // "METHOD path STATUS body…", for a failing test to show.
  std::vector<std::string> upstreamRefusals() const;
  // Each passed-on answer of a megabyte or more: its size, how long the
  // host, the rewrite and the send took, and whether it went out whole.
  std::vector<std::string> largeAnswers() const;
  // Answers being sent right now (a trickle the peer has not left counts).
  std::size_t answersInProgress() const { return *inProgress_; }

  // Announces the host as "_vantrel._tcp" under `count` service names,
  // `prefix` followed by a number (`prefix` alone when count is 1); false
  // with `whyNot` when Avahi cannot be reached.
  bool announce(const std::string& prefix, int count = 1, std::string* whyNot = nullptr);
  void withdraw();

 private:
  asio::awaitable<void> handle(HttpServerRequest& request, HttpResponseWriter& writer);
  static asio::awaitable<void> send(Answer answer, HttpResponseWriter& writer);
  asio::awaitable<void> forward(const HttpServerRequest& request, HttpResponseWriter& writer);

  struct Script {
    std::string method;
    std::regex path;
    Route route;
    Rewrite rewrite;
  };
  // The latest script for the request; the caller holds the mutex.
  static const Script* latestFor(const std::vector<Script>& scripts, const HttpServerRequest& request);
  // Ends the count of a script taken (under the mutex) to run.
  void scriptReturned();

  Options options_;
  mutable std::mutex mutex_;
  DeviceIdentity identity_;
  std::vector<Script> routes_;
  std::vector<Script> rewrites_;
  bool drained_ = false;
  std::size_t scriptsRunning_ = 0;
  std::condition_variable scriptsIdle_;
  std::vector<std::string> seen_;  // "METHOD path" of each request
  std::vector<std::string> refusals_;
  std::vector<std::string> largeAnswers_;
  std::atomic<std::size_t> requests_{0};
  std::shared_ptr<std::atomic<std::size_t>> inProgress_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::vector<std::unique_ptr<ServiceAdvertiser>> advertisers_;
  std::unique_ptr<HttpTransport> upstream_;
  std::unique_ptr<ServerThread> server_;
};

// Text a host sends to make trouble on a terminal or in a log: a newline
// that starts a forged status line, ESC sequences that set the title and
// colours and write the clipboard (OSC 52), a carriage return, a bell and a
// DEL.
std::string hostileText(const std::string& forgedLine);

}  // namespace vantrel::test
