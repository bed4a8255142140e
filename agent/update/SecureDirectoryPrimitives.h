#pragma once
// System-call helpers shared by the secure-directory files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vantrel::update_primitives {

// openat of a directory without following a final link. Linux answers a
// link with ENOTDIR when O_DIRECTORY is given; a no-follow fstatat then tells
// a link, which is reported as ELOOP like any refused link. -1 with `error`
// set on failure.
inline int openDirectoryNoFollow(int directory, const char* name, int& error) {
  int fd = ::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) return fd;
  error = errno;
  if (error == ENOTDIR) {
    struct stat status {};
    if (::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) error = ELOOP;
  }
  return -1;
}

// fsync, retried while interrupted; 0 or the errno.
inline int synchronizeDescriptor(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace vantrel::update_primitives
