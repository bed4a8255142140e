// The vantrel executable. The host agent's modes arrive with the agent core;
// for now it reports its version.
#include <cstdio>
#include <cstring>

#ifndef VANTREL_VERSION
#define VANTREL_VERSION "0.1.0"
#endif

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("vantrel %s\n", VANTREL_VERSION);
    return 0;
  }
  std::printf("VANTREL_START version=%s mode=core-only\n", VANTREL_VERSION);
  std::fprintf(stderr, "vantrel: the host agent is not built yet; only the shared core is.\n");
  return 0;
}
