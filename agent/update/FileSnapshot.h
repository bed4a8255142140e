#pragma once
// Sealed file snapshots: verified bytes handed to another process without a
// name on disk. A file is created in a trusted directory, unlinked at once,
// filled through a shared mapping and sealed, leaving only a read-only
// descriptor to a nameless file of exactly the verified length.
//
// The producer calls follow the C convention (0, or -1 with errno). Nothing
// in the product produces snapshots yet; the consumer side is the
// "--probe-update-file-snapshot" helper mode, which checks a snapshot
// inherited on descriptor 197 and prints the SHA-256 of its bytes.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// Both descriptors on one regular file of the user, writer O_RDWR and reader
// O_RDONLY, of the expected size and link count. ENOTSUP for a wrong access
// mode, ESTALE for any other mismatch.
int update_snapshot_check_pair(int writer, int reader, off_t expectedSize, nlink_t expectedLinkCount);
int update_snapshot_create(int directory, std::size_t length, int* writer, int* reader, void** address);
// `faultSwitch` 1 fails with EIO just before the name is unlinked (with full
// clean-up). The last four out-parameters are optional.
int update_snapshot_create_named(int directory, const char* name, std::size_t length, int faultSwitch, int* writer,
                                 int* reader, void** address, int* createdDescriptor, int* readerDescriptor,
                                 int* writerCloseResult, int* readerCloseResult);
int update_snapshot_seal(int* writer, int reader, void** address, std::size_t length);
// `faultSwitch` 1 fails with EIO right after the writer was closed.
int update_snapshot_seal_detailed(int* writer, int reader, void** address, std::size_t length, int faultSwitch,
                                  int* writerCloseResult);
void update_snapshot_release(int writer, int reader, void* address, std::size_t length);

class MacAgentUpdateFileSnapshot {
 public:
  static constexpr int kProbeDescriptor = 197;

  struct ProbeRequest {
    std::int64_t length = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
    bool operator==(const ProbeRequest&) const = default;
  };

  // A snapshot of `length` bytes in `directory` (owned by this user), mapped
  // writable until sealed. Throws `stagingFailed` with the errno.
  static std::unique_ptr<MacAgentUpdateFileSnapshot> create(int directory, std::size_t length);
  ~MacAgentUpdateFileSnapshot();
  MacAgentUpdateFileSnapshot(const MacAgentUpdateFileSnapshot&) = delete;
  MacAgentUpdateFileSnapshot& operator=(const MacAgentUpdateFileSnapshot&) = delete;

  // The mapping; empty once sealed.
  std::uint8_t* bytes() { return static_cast<std::uint8_t*>(address_); }
  std::size_t count() const { return count_; }
  // Leaves only the read-only reader. Throws `stagingFailed` with the errno.
  void seal();
  int readerDescriptor() const { return readerDescriptor_; }

  // The arguments after the program path. Absent without the flag; throws
  // `stagingFailed` when the flag is there but the request is malformed.
  static std::optional<ProbeRequest> parseProbeRequest(const std::vector<std::string>& arguments);
  // Checks descriptor 197 and returns the 64-digit digest it printed to
  // standard output. Throws `stagingFailed` with what failed.
  static std::string runProbe(const std::string& sha256, std::int64_t length);

 private:
  MacAgentUpdateFileSnapshot(int writer, int reader, void* address, std::size_t count)
      : writerDescriptor_(writer), readerDescriptor_(reader), address_(address), count_(count) {}
  int writerDescriptor_;
  int readerDescriptor_;
  void* address_;
  std::size_t count_;
};

}  // namespace vantrel
