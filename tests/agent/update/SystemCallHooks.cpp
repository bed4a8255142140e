// The openat(2) and fstat(2) of this test program, so a test can change the
// file system at an exact point inside an operation.
#include <sys/syscall.h>

#include <cstdarg>
#include <mutex>

#include "tests/agent/update/UpdateTestSupport.h"

namespace vantrel::test {

namespace {

std::mutex gHookLock;
OpenatHook gHook;
FstatHook gFstatHook;
thread_local bool gInsideHook = false;

}  // namespace

void setOpenatHook(OpenatHook hook) {
  std::lock_guard<std::mutex> guard(gHookLock);
  gHook = std::move(hook);
}

void setFstatHook(FstatHook hook) {
  std::lock_guard<std::mutex> guard(gHookLock);
  gFstatHook = std::move(hook);
}

}  // namespace vantrel::test

// Every openat of this program passes here, so a test can change the file
// system at an exact point inside an operation.
extern "C" int openat(int directory, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  vantrel::test::OpenatHook hook;
  if (!vantrel::test::gInsideHook) {
    std::lock_guard<std::mutex> guard(vantrel::test::gHookLock);
    hook = vantrel::test::gHook;
  }
  if (hook) {
    vantrel::test::gInsideHook = true;
    std::optional<int> answered = hook(directory, path, flags, mode);
    vantrel::test::gInsideHook = false;
    if (answered) return *answered;
  }
  return vantrel::test::realOpenat(directory, path, flags, mode);
}

extern "C" int fstat(int descriptor, struct stat* status) {
  vantrel::test::FstatHook hook;
  if (!vantrel::test::gInsideHook) {
    std::lock_guard<std::mutex> guard(vantrel::test::gHookLock);
    hook = vantrel::test::gFstatHook;
  }
  if (hook) {
    vantrel::test::gInsideHook = true;
    hook(descriptor);
    vantrel::test::gInsideHook = false;
  }
  return static_cast<int>(::syscall(SYS_fstat, descriptor, status));
}
