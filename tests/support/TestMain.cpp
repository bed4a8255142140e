// Entry point of every test executable: marks the process as a test process
// before any test runs, so stores stay away from real credentials.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/storage/TestProcess.h"
#include "tests/support/ChildProcess.h"

// Only a sanitized build links the runtime that offers the callback.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VANTREL_HAS_SANITIZER_CALLBACK 1
#endif
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTREL_HAS_SANITIZER_CALLBACK 1
#endif
#ifdef VANTREL_HAS_SANITIZER_CALLBACK
#include <sanitizer/common_interface_defs.h>
#endif

int main(int argc, char** argv) {
  vantrel::VantrelTestProcess::registerTestFramework();
  // Agents started by tests check for updates at start. Unless a test names
  // its own manifest server, they ask one the update policy refuses before
  // any traffic (port 1 on loopback), never the product's endpoint.
  ::setenv("VANTREL_MAC_UPDATE_MANIFEST_URL", "https://127.0.0.1:1/downloads/mac-agent/latest.json", 0);
  // GStreamer keeps its plugin registry under the cache folder of HOME, and
  // the agents tests start each get a fresh HOME: without one registry for
  // all of them, every start loads each installed plugin to rebuild it.
  if (const char* home = std::getenv("HOME"); home && *home) {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const std::string folder = cache && *cache ? cache : std::string(home) + "/.cache";
    ::setenv("GST_REGISTRY_1_0", (folder + "/gstreamer-1.0/vantrel-tests-registry.bin").c_str(), 0);
  }
  // Qt Quick draws the windows on Xvfb through Mesa's llvmpipe, whose raster
  // threads (one per core in every window process) spin against each other
  // and the parallel suites; the window's own render thread draws the same
  // pixels, for up to a fifth less CPU in the suites that keep windows busy.
  ::setenv("LP_NUM_THREADS", "0", 0);
#ifdef VANTREL_HAS_SANITIZER_CALLBACK
  // A sanitizer's report ends the process without destructors: its X servers
  // and agents go with it instead of outliving the run.
  __sanitizer_set_death_callback([] { vantrel::test::ChildProcess::killAllRunning(); });
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
