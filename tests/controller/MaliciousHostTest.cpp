// The malicious host's drain, over the real HTTP stack: a script still
// running when a test ends its scripts returns before the drain does (it may
// use the test's locals), and none runs after it.
#include "tests/support/MaliciousHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/http/CurlTransport.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/WaitUntil.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;

struct ScriptKind {
  const char* name;
  bool rewrite;  // else a route of the front's own
};

const ScriptKind kScripts[] = {{"a rewrite of the host's answer", true}, {"a route of its own", false}};

TEST(MaliciousHostTest, AScriptInFlightAtTheDrainReturnsBeforeTheDrainDoes) {
  for (const ScriptKind& kind : kScripts) {
    SCOPED_TRACE(kind.name);
    MaliciousHost host;
    MaliciousHost front(MaliciousHost::Options{.upstream = kind.rewrite ? host.baseURL() : std::string()});
    std::atomic<int> entered{0};
    std::atomic<bool> returned{false};
    // Slow enough that a drain which does not wait returns well before it.
    auto script = [&] {
      ++entered;
      std::this_thread::sleep_for(500ms);
      returned = true;
    };
    if (kind.rewrite) {
      front.rewriteMatching("GET", std::regex("/v1/local/device"), [&](const HttpServerRequest&, HttpResponse& answer) {
        script();
        answer.body = "changed";
      });
    } else {
      front.answer("GET", "/v1/local/device", [&](const HttpServerRequest&) {
        script();
        return MaliciousHost::Answer::json(200, "changed");
      });
    }
    auto ask = [&] {
      return std::async(std::launch::async, [&] {
        return runAsync(
            CurlTransport(test::httpRuntime()).send(HttpRequest{.url = front.baseURL() + "/v1/local/device"}));
      });
    };
    auto first = ask();
    ASSERT_TRUE(waitUntil(
        "the script running", [&] { return entered > 0; }, 30s));
    front.drain();
    EXPECT_TRUE(returned) << "the drain returned while the script ran";

    // The answer in flight still went out as scripted; later ones are left alone.
    auto during = first.get();
    ASSERT_TRUE(during.ok());
    EXPECT_EQ(during->body, "changed");
    auto after = ask().get();
    ASSERT_TRUE(after.ok());
    EXPECT_NE(after->body, "changed");
    EXPECT_EQ(entered, 1);
  }
}

}  // namespace
}  // namespace vantrel::test
