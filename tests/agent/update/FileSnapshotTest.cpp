// Sealed snapshots and the probe that checks one inherited on descriptor 197.
#include "agent/update/FileSnapshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "core/identity/Digest.h"
#include "core/util/PrivateFile.h"
#include "tests/agent/update/UpdateTestSupport.h"

namespace vantrel::test {
namespace {

// -1 and the errno, or 0.
struct CallResult {
  int result;
  int error;
  bool operator==(const CallResult&) const = default;
};

template <class Call>
CallResult callOf(Call&& call) {
  errno = 0;
  int result = call();
  return {result, result == 0 ? 0 : errno};
}

// The detail a staging failure carries (its description leaves it out).
template <class Operation>
std::string stagingDetail(Operation&& operation) {
  try {
    operation();
    return "ok";
  } catch (const MacAgentUpdateInstallError& error) {
    EXPECT_EQ(error.kind(), MacAgentUpdateInstallError::Kind::stagingFailed);
    EXPECT_EQ(error.description(), "The verified update could not be staged safely.");
    return error.text();
  }
}

class FileSnapshotTest : public ::testing::Test {
 public:
  FileSnapshotTest() : directory_(::open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  TemporaryFolder folder_;
  FileDescriptor directory_;
};

TEST_F(FileSnapshotTest, ASealedSnapshotIsANamelessReadOnlyFileOfTheVerifiedBytes) {
  auto snapshot = MacAgentUpdateFileSnapshot::create(directory_.get(), 5);
  EXPECT_TRUE(entriesOf(folder_.path()).empty());
  std::memcpy(snapshot->bytes(), "hello", 5);
  snapshot->seal();
  EXPECT_EQ(snapshot->bytes(), nullptr);
  const int reader = snapshot->readerDescriptor();
  EXPECT_EQ(::fcntl(reader, F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_NE(::fcntl(reader, F_GETFD) & FD_CLOEXEC, 0);
  struct stat status {};
  ASSERT_EQ(::fstat(reader, &status), 0);
  EXPECT_EQ(status.st_nlink, 0u);
  EXPECT_EQ(status.st_size, 5);
  char bytes[5];
  ASSERT_EQ(::pread(reader, bytes, 5, 0), 5);
  EXPECT_EQ(std::string(bytes, 5), "hello");
  EXPECT_EQ(stagingDetail([&] { snapshot->seal(); }),
            errnoMessage("The update file snapshot could not be sealed", EINVAL));
}

TEST_F(FileSnapshotTest, RandomNamesAreTwentyFourHexadecimalDigits) {
  std::string name;
  ScopedOpenatHook hook([&](int, const char* path, int flags, mode_t) -> std::optional<int> {
    if (flags & O_CREAT) name = path;
    return std::nullopt;
  });
  int writer = -1;
  int reader = -1;
  void* address = nullptr;
  ASSERT_EQ(update_snapshot_create(directory_.get(), 3, &writer, &reader, &address), 0);
  update_snapshot_release(writer, reader, address, 3);
  ASSERT_EQ(name.size(), 29u);
  EXPECT_EQ(name.substr(0, 5), ".vnu-");
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 5), std::string::npos);
}

TEST_F(FileSnapshotTest, CreationRefusesBadRequestsAndLeavesNoName) {
  int writer = -1;
  int reader = -1;
  void* address = nullptr;
  auto create = [&](int directory, const char* name, std::size_t length, int fault) {
    return callOf([&] {
      return update_snapshot_create_named(directory, name, length, fault, &writer, &reader, &address, nullptr, nullptr,
                                          nullptr, nullptr);
    });
  };
  writeFile(folder_.path() / "taken", "keep");
  makeFolder(folder_.path() / "theirs");
  changeOwner(folder_.path() / "theirs", kForeignUser);
  FileDescriptor theirs(::open((folder_.path() / "theirs").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::string longName(256, 'n');
  struct Case {
    const char* name;
    CallResult result;
  };
  const Case cases[] = {
      {"negative folder", create(-1, "s", 1, 0)},
      {"empty name", create(directory_.get(), "", 1, 0)},
      {"dot", create(directory_.get(), ".", 1, 0)},
      {"dot dot", create(directory_.get(), "..", 1, 0)},
      {"slash", create(directory_.get(), "a/b", 1, 0)},
      {"256-byte name", create(directory_.get(), longName.c_str(), 1, 0)},
      {"zero length", create(directory_.get(), "s", 0, 0)},
      {"fault switch 2", create(directory_.get(), "s", 1, 2)},
      {"a folder of another user", create(theirs.get(), "s", 1, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, (CallResult{-1, EINVAL})) << c.name;
  EXPECT_EQ(create(directory_.get(), "taken", 1, 0), (CallResult{-1, EEXIST}));
  EXPECT_EQ(readFile(folder_.path() / "taken"), "keep");

  int created = -2;
  int readerOut = -2;
  int writerClosed = -2;
  int readerClosed = -2;
  EXPECT_EQ(callOf([&] {
              return update_snapshot_create_named(directory_.get(), "faulty", 4, 1, &writer, &reader, &address,
                                                  &created, &readerOut, &writerClosed, &readerClosed);
            }),
            (CallResult{-1, EIO}));
  EXPECT_GE(created, 0);
  EXPECT_GE(readerOut, 0);
  EXPECT_EQ(writerClosed, 0);
  EXPECT_EQ(readerClosed, 0);
  EXPECT_EQ(writer, -1);
  EXPECT_EQ(address, nullptr);
  EXPECT_EQ(entriesOf(folder_.path()), (std::vector<std::string>{"taken", "theirs"}));
}

TEST_F(FileSnapshotTest, SealingChecksItsArgumentsAndReportsTheWriterClose) {
  int writer = -1;
  int reader = -1;
  void* address = nullptr;
  ASSERT_EQ(update_snapshot_create(directory_.get(), 8, &writer, &reader, &address), 0);
  EXPECT_EQ(callOf([&] { return update_snapshot_seal(&writer, reader, &address, 0); }), (CallResult{-1, EINVAL}));
  int closed = -2;
  EXPECT_EQ(callOf([&] { return update_snapshot_seal_detailed(&writer, reader, &address, 8, 1, &closed); }),
            (CallResult{-1, EIO}));
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(writer, -1);
  EXPECT_EQ(address, nullptr);
  EXPECT_EQ(callOf([&] { return update_snapshot_seal(&writer, reader, &address, 8); }), (CallResult{-1, EINVAL}));
  update_snapshot_release(writer, reader, address, 8);
}

TEST(SnapshotProbeTest, RequestsAreExactlyFiveArguments) {
  const std::string sum(64, 'a');
  const std::string malformed = "The update file snapshot probe request is malformed.";
  const std::string invalid = "The update file snapshot probe checksum is invalid.";
  struct Case {
    std::vector<std::string> arguments;
    std::string expected;  // "none", the request as "<length> <sha>", or the detail
  };
  const Case cases[] = {
      {{}, "none"},
      {{"--monitor-mac-agent-update"}, "none"},
      {{"--probe-update-file-snapshot", "--length", "12", "--sha256", sum}, "12 " + sum},
      {{"--probe-update-file-snapshot", "--length", "+12", "--sha256", sum}, "12 " + sum},
      {{"--probe-update-file-snapshot", "--length", "12", "--sha256", std::string(64, 'A')}, "12 " + sum},
      {{"--codex-snapshot-summary", "--probe-update-file-snapshot", "--length", "1", "--sha256"}, malformed},
      {{"--probe-update-file-snapshot", "--length", "0", "--sha256", sum}, malformed},
      {{"--probe-update-file-snapshot", "--length", "-3", "--sha256", sum}, malformed},
      {{"--probe-update-file-snapshot", "--length", "1a", "--sha256", sum}, malformed},
      {{"--probe-update-file-snapshot", "--length", "99999999999999999999", "--sha256", sum}, malformed},
      {{"--probe-update-file-snapshot", "--length", "12"}, malformed},
      {{"--probe-update-file-snapshot", "--length", "12", "--sha", sum}, malformed},
      {{"--probe-update-file-snapshot", "--length", "12", "--sha256", std::string(63, 'a')}, invalid},
      {{"--probe-update-file-snapshot", "--length", "12", "--sha256", std::string(63, 'a') + "g"}, invalid},
  };
  for (const Case& c : cases) {
    std::string got = stagingDetail([&] {
      auto request = MacAgentUpdateFileSnapshot::parseProbeRequest(c.arguments);
      if (!request) throw MacAgentUpdateInstallError::stagingFailed("none");
      throw MacAgentUpdateInstallError::stagingFailed(std::to_string(request->length) + " " + request->sha256);
    });
    EXPECT_EQ(got, c.expected) << ::testing::PrintToString(c.arguments);
  }
}

// Puts `fd` on descriptor 197 for the probe and takes it away afterwards.
class InheritedDescriptor {
 public:
  explicit InheritedDescriptor(int fd) {
    if (fd >= 0) ::dup2(fd, MacAgentUpdateFileSnapshot::kProbeDescriptor);
  }
  ~InheritedDescriptor() { ::close(MacAgentUpdateFileSnapshot::kProbeDescriptor); }
};

TEST(SnapshotProbeTest, TheProbeTrustsNothingAboutTheInheritedDescriptor) {
  TemporaryFolder folder;
  const std::string bytes = "verified bytes";
  const std::string sum = hexString(sha256(bytes).data(), 32);
  writeFile(folder.path() / "blob", bytes);
  const std::string blob = (folder.path() / "blob").string();
  const std::string invalid = "The update file snapshot probe descriptor is invalid.";
  struct Case {
    const char* name;
    int flags;  // -1: nothing on 197
    std::int64_t length;
    std::string sha256;
    std::string expected;
  };
  const Case cases[] = {
      {"the verified bytes", O_RDONLY, 14, sum, "ok"},
      {"nothing inherited", -1, 14, sum, invalid},
      {"open for writing", O_RDWR, 14, sum, invalid},
      {"one byte short of the length", O_RDONLY, 15, sum, invalid},
      {"other bytes", O_RDONLY, 14, std::string(64, '0'),
       "The inherited update file snapshot did not match its verified bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileDescriptor opened(c.flags < 0 ? -1 : ::open(blob.c_str(), c.flags | O_CLOEXEC));
    InheritedDescriptor inherited(opened.get());
    EXPECT_EQ(stagingDetail([&] { MacAgentUpdateFileSnapshot::runProbe(c.sha256, c.length); }), c.expected);
  }
  // A real sealed snapshot, nameless.
  FileDescriptor directory(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto snapshot = MacAgentUpdateFileSnapshot::create(directory.get(), bytes.size());
  std::memcpy(snapshot->bytes(), bytes.data(), bytes.size());
  snapshot->seal();
  InheritedDescriptor inherited(snapshot->readerDescriptor());
  EXPECT_EQ(MacAgentUpdateFileSnapshot::runProbe(sum, static_cast<std::int64_t>(bytes.size())), sum);
}

}  // namespace
}  // namespace vantrel::test
