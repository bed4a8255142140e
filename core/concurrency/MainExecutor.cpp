#include "core/concurrency/MainExecutor.h"

#include <cstdio>
#include <cstdlib>

namespace vantrel::detail {

void assertOnMain(const MainExecutor& executor, const char* expression, const char* file, int line) {
  if (executor.isCurrent()) return;
  std::fprintf(stderr, "%s:%d: %s: called off the main actor\n", file, line, expression);
  std::abort();
}

}  // namespace vantrel::detail
