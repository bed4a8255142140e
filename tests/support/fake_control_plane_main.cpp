// vantrel-fake-control-plane [--port N]: serves the fake hosted control plane
// on 127.0.0.1 until interrupted, for trying clients by hand.
#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "tests/support/FakeControlPlane.h"

int main(int argc, char** argv) {
  vantrel::test::FakeControlPlane::Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      char* end = nullptr;
      long port = std::strtol(argv[++i], &end, 10);
      if (!end || *end || port < 0 || port > 65535) {
        std::cerr << "usage: vantrel-fake-control-plane [--port N]\n";
        return 2;
      }
      options.port = static_cast<std::uint16_t>(port);
    } else {
      std::cerr << "usage: vantrel-fake-control-plane [--port N]\n";
      return 2;
    }
  }
  // Blocked before the server thread starts, so only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  try {
    vantrel::test::FakeControlPlane fake(options);
    std::cout << fake.baseURL() << std::endl;
    int received = 0;
    sigwait(&stopSignals, &received);
  } catch (const std::exception& e) {
    std::cerr << "vantrel-fake-control-plane: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
