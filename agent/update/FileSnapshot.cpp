#include "agent/update/FileSnapshot.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <openssl/evp.h>

#include "agent/update/UpdateErrors.h"
#include "core/identity/Digest.h"
#include "core/identity/OpenSSLHandles.h"
#include "core/util/DecimalInteger.h"
#include "core/util/PrivateFile.h"
#include "core/util/Text.h"

namespace vantrel {

namespace {

constexpr int kCreateAttempts = 16;
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::int64_t kProbeChunkBytes = 1048576;

int failWith(int error) {
  errno = error;
  return -1;
}

bool checkDirectory(int directory) {
  struct stat status {};
  return ::fstat(directory, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid();
}

int setCloseOnExec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) return -1;
  return ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0 ? -1 : 0;
}

void report(int* out, int value) {
  if (out) *out = value;
}

}  // namespace

int update_snapshot_check_pair(int writer, int reader, off_t expectedSize, nlink_t expectedLinkCount) {
  const int writerFlags = ::fcntl(writer, F_GETFL);
  if (writerFlags < 0) return -1;
  const int readerFlags = ::fcntl(reader, F_GETFL);
  if (readerFlags < 0) return -1;
  if ((writerFlags & O_ACCMODE) != O_RDWR || (readerFlags & O_ACCMODE) != O_RDONLY) return failWith(ENOTSUP);
  struct stat writerStatus {};
  struct stat readerStatus {};
  if (::fstat(writer, &writerStatus) != 0 || ::fstat(reader, &readerStatus) != 0) return -1;
  const uid_t user = ::getuid();
  for (const struct stat* status : {&writerStatus, &readerStatus}) {
    if (!S_ISREG(status->st_mode) || status->st_uid != user || status->st_size != expectedSize ||
        status->st_nlink != expectedLinkCount) {
      return failWith(ESTALE);
    }
  }
  if (writerStatus.st_dev != readerStatus.st_dev || writerStatus.st_ino != readerStatus.st_ino) {
    return failWith(ESTALE);
  }
  return 0;
}

int update_snapshot_create_named(int directory, const char* name, std::size_t length, int faultSwitch, int* writer,
                                 int* reader, void** address, int* createdDescriptor, int* readerDescriptor,
                                 int* writerCloseResult, int* readerCloseResult) {
  for (int* out : {writer, reader, createdDescriptor, readerDescriptor, writerCloseResult, readerCloseResult}) {
    report(out, -1);
  }
  if (address) *address = nullptr;
  const std::size_t nameBytes = name ? std::strlen(name) : 0;
  const bool validName = name && nameBytes > 0 && nameBytes <= kMaxNameBytes && std::strcmp(name, ".") != 0 &&
                         std::strcmp(name, "..") != 0 && std::strchr(name, '/') == nullptr;
  if (directory < 0 || !validName || length < 1 || (faultSwitch != 0 && faultSwitch != 1) || !writer || !reader ||
      !address || !checkDirectory(directory)) {
    return failWith(EINVAL);
  }

  int writerFd = ::openat(directory, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (writerFd < 0) return -1;
  report(createdDescriptor, writerFd);
  int readerFd = ::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (readerFd < 0) {
    const int error = errno;
    ::unlinkat(directory, name, 0);
    report(writerCloseResult, ::close(writerFd));
    return failWith(error);
  }

  // Steps before the unlink remove the name again on failure; after it the
  // file has no name to remove.
  bool named = true;
  auto fail = [&](int error) {
    report(readerCloseResult, ::close(readerFd));
    if (named) ::unlinkat(directory, name, 0);
    report(writerCloseResult, ::close(writerFd));
    return failWith(error);
  };
  if (setCloseOnExec(writerFd) != 0 || setCloseOnExec(readerFd) != 0) return fail(errno);
  if (update_snapshot_check_pair(writerFd, readerFd, 0, 1) != 0) return fail(errno);
  report(readerDescriptor, readerFd);
  if (faultSwitch == 1) return fail(EIO);
  if (::unlinkat(directory, name, 0) != 0) return fail(errno);
  named = false;
  if (::ftruncate(writerFd, static_cast<off_t>(length)) != 0) return fail(errno);
  if (update_snapshot_check_pair(writerFd, readerFd, static_cast<off_t>(length), 0) != 0) return fail(errno);
  void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, writerFd, 0);
  if (mapping == MAP_FAILED) return fail(errno);
  *writer = writerFd;
  *reader = readerFd;
  *address = mapping;
  return 0;
}

int update_snapshot_create(int directory, std::size_t length, int* writer, int* reader, void** address) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::uint8_t random[12];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    char name[32] = ".vnu-";
    std::size_t used = 5;
    for (std::uint8_t byte : random) {
      if (std::snprintf(name + used, sizeof name - used, "%02x", byte) != 2) return failWith(EOVERFLOW);
      used += 2;
    }
    if (update_snapshot_create_named(directory, name, length, 0, writer, reader, address, nullptr, nullptr, nullptr,
                                     nullptr) == 0) {
      return 0;
    }
    if (errno != EEXIST) return -1;
  }
  return failWith(EEXIST);
}

int update_snapshot_seal_detailed(int* writer, int reader, void** address, std::size_t length, int faultSwitch,
                                  int* writerCloseResult) {
  report(writerCloseResult, -1);
  if (!writer || !address || *writer < 0 || reader < 0 || (faultSwitch != 0 && faultSwitch != 1) || length == 0 ||
      *address == nullptr) {
    return failWith(EINVAL);
  }
  if (::msync(*address, length, MS_SYNC) != 0) return -1;
  if (::mprotect(*address, length, PROT_READ) != 0) return -1;
  if (update_snapshot_check_pair(*writer, reader, static_cast<off_t>(length), 0) != 0) return -1;
  if (::munmap(*address, length) != 0) return -1;
  *address = nullptr;
  const int closed = ::close(*writer);
  *writer = -1;
  report(writerCloseResult, closed);
  if (faultSwitch == 1) return failWith(EIO);
  if (closed != 0) return -1;
  const int flags = ::fcntl(reader, F_GETFL);
  if (flags < 0) return -1;
  return (flags & O_ACCMODE) == O_RDONLY ? 0 : failWith(ENOTSUP);
}

int update_snapshot_seal(int* writer, int reader, void** address, std::size_t length) {
  return update_snapshot_seal_detailed(writer, reader, address, length, 0, nullptr);
}

void update_snapshot_release(int writer, int reader, void* address, std::size_t length) {
  const int saved = errno;
  if (address && length != 0) ::munmap(address, length);
  if (reader >= 0) ::close(reader);
  if (writer >= 0) ::close(writer);
  errno = saved;
}

std::unique_ptr<MacAgentUpdateFileSnapshot> MacAgentUpdateFileSnapshot::create(int directory, std::size_t length) {
  int writer = -1;
  int reader = -1;
  void* address = nullptr;
  if (update_snapshot_create(directory, length, &writer, &reader, &address) != 0) {
    throw MacAgentUpdateInstallError::stagingFailed(
        errnoMessage("The update file snapshot could not be created", errno));
  }
  return std::unique_ptr<MacAgentUpdateFileSnapshot>(new MacAgentUpdateFileSnapshot(writer, reader, address, length));
}

MacAgentUpdateFileSnapshot::~MacAgentUpdateFileSnapshot() {
  update_snapshot_release(writerDescriptor_, readerDescriptor_, address_, count_);
}

void MacAgentUpdateFileSnapshot::seal() {
  if (update_snapshot_seal(&writerDescriptor_, readerDescriptor_, &address_, count_) != 0) {
    throw MacAgentUpdateInstallError::stagingFailed(
        errnoMessage("The update file snapshot could not be sealed", errno));
  }
}

std::optional<MacAgentUpdateFileSnapshot::ProbeRequest> MacAgentUpdateFileSnapshot::parseProbeRequest(
    const std::vector<std::string>& arguments) {
  constexpr const char* kFlag = "--probe-update-file-snapshot";
  if (std::find(arguments.begin(), arguments.end(), kFlag) == arguments.end()) return std::nullopt;
  auto malformed = [] {
    return MacAgentUpdateInstallError::stagingFailed("The update file snapshot probe request is malformed.");
  };
  if (arguments.size() != 5 || arguments[0] != kFlag || arguments[1] != "--length" || arguments[3] != "--sha256") {
    throw malformed();
  }
  auto length = signedDecimalInteger(arguments[2]);
  if (!length || *length < 1) throw malformed();
  std::string checksum = asciiLowercased(arguments[4]);
  if (hexadecimalDigitCount(checksum) != std::optional<std::size_t>(64)) {
    throw MacAgentUpdateInstallError::stagingFailed("The update file snapshot probe checksum is invalid.");
  }
  return ProbeRequest{*length, checksum};
}

std::string MacAgentUpdateFileSnapshot::runProbe(const std::string& sha256, std::int64_t length) {
  auto failed = [](const char* detail) { return MacAgentUpdateInstallError::stagingFailed(detail); };
  const int inherited = kProbeDescriptor;
  const int flags = ::fcntl(inherited, F_GETFL);
  struct stat inheritedStatus {};
  if (flags < 0 || (flags & O_ACCMODE) != O_RDONLY || ::fstat(inherited, &inheritedStatus) != 0 ||
      inheritedStatus.st_size != length) {
    throw failed("The update file snapshot probe descriptor is invalid.");
  }
  const std::string path = "/dev/fd/" + std::to_string(inherited);
  FileDescriptor reopened(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!reopened.valid()) throw failed("Apple tooling cannot open the unlinked update descriptor path.");
  const int reopenedFlags = ::fcntl(reopened.get(), F_GETFL);
  struct stat reopenedStatus {};
  if (reopenedFlags < 0 || (reopenedFlags & O_ACCMODE) != O_RDONLY || ::fstat(reopened.get(), &reopenedStatus) != 0 ||
      reopenedStatus.st_dev != inheritedStatus.st_dev || reopenedStatus.st_ino != inheritedStatus.st_ino ||
      reopenedStatus.st_size != length) {
    throw failed("Apple tooling cannot preserve the unlinked update descriptor identity.");
  }

  ossl::MdCtx context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw failed("Apple tooling cannot read the unlinked update descriptor path.");
  }
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min(length, kProbeChunkBytes)));
  std::int64_t offset = 0;
  while (offset < length) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(length - offset, chunk.size()));
    ssize_t count = ::pread(reopened.get(), chunk.data(), wanted, offset);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) throw failed("Apple tooling cannot read the unlinked update descriptor path.");
    EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(count));
    offset += count;
  }
  SHA256Digest digest{};
  unsigned int digestLength = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &digestLength);
  const std::string hexadecimal = hexString(digest.data(), digest.size());
  if (hexadecimal != sha256) throw failed("The inherited update file snapshot did not match its verified bytes.");
  std::fwrite(hexadecimal.data(), 1, hexadecimal.size(), stdout);
  std::fflush(stdout);
  return hexadecimal;
}

}  // namespace vantrel
