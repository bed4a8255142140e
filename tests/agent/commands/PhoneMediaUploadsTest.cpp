#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "agent/commands/PhoneMediaUploads.h"
#include "core/concurrency/ManualClock.h"
#include "core/encoding/Base64.h"
#include "core/identity/UUID.h"
#include "core/model/Commands.h"
#include "tests/agent/commands/CommandRecordsOf.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

std::string uploadReasonOf(const CommandOutcome& outcome) {
  auto it = outcome.result.find("reason");
  return it != outcome.result.end() && it->second.asString() ? *it->second.asString() : "";
}

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 0777;
}

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class UploadsTest : public ::testing::Test {
 protected:
  UploadsTest() { fs::create_directories(home_); }
  ~UploadsTest() override { fs::remove_all(home_); }

  PhoneMediaUploadPaths paths() const {
    return *PhoneMediaUploadPaths::fromEnvironment(environmentFrom({{"HOME", home_.string()}}));
  }
  CommandOutcome begin(const std::string& id, std::int64_t bytes, std::int64_t chunks,
                       std::optional<std::string> name = "IMG_0001.JPG") {
    JSONObject payload{{"uploadId", JSONValue::string(id)},
                       {"byteLength", JSONValue::number(static_cast<double>(bytes))},
                       {"totalChunks", JSONValue::number(static_cast<double>(chunks))}};
    if (name) payload["fileName"] = JSONValue::string(*name);
    return uploads_.begin(recordsof::uploadBegin(payload));
  }
  CommandOutcome chunk(const std::string& id, std::int64_t index, const std::string& bytes) {
    return uploads_.appendChunk(
        recordsof::uploadChunk({{"uploadId", JSONValue::string(id)},
                                {"chunkIndex", JSONValue::number(static_cast<double>(index))},
                                {"dataBase64", JSONValue::string(base64EncodedString(bytesFromString(bytes)))}}));
  }
  CommandOutcome finish(const std::string& id) {
    return uploads_.finish(recordsof::uploadFinish({{"uploadId", JSONValue::string(id)}}));
  }

  fs::path home_ = fs::temp_directory_path() / ("vantrel-uploads-" + randomLowercaseUUIDString());
  ManualClock clock_;
  PhoneMediaUploads uploads_{paths(), clock_, {.maxConcurrentUploads = 3}};
};

TEST_F(UploadsTest, PathsFollowTheDataHome) {
  auto p = paths();
  EXPECT_EQ(p.stagingRoot, home_ / ".local/share/Vantrel/Uploads/Staging");
  EXPECT_EQ(p.uploadsFolder, home_ / "Vantrel Uploads");
  auto custom = PhoneMediaUploadPaths::fromEnvironment(environmentFrom({{"HOME", "/h"}, {"XDG_DATA_HOME", "/data"}}));
  EXPECT_EQ(custom->stagingRoot, fs::path("/data/Vantrel/Uploads/Staging"));
  EXPECT_FALSE(PhoneMediaUploadPaths::fromEnvironment(environmentFrom({})));
}

TEST_F(UploadsTest, ChunksInOrderBecomeAPrivateDatedFile) {
  ASSERT_EQ(begin("upload-1", 11, 2).status, commandStatus::kSucceeded);
  fs::path staging = paths().stagingRoot / "upload-1";
  EXPECT_EQ(modeOf(staging), 0700u);
  EXPECT_EQ(modeOf(staging / "IMG_0001.JPG.partial"), 0600u);

  auto early = chunk("upload-1", 1, "world");
  EXPECT_EQ(uploadReasonOf(early), "upload_chunk_out_of_order");
  EXPECT_EQ(early.result.at("expectedChunkIndex"), JSONValue::number(0));
  EXPECT_EQ(chunk("upload-1", 0, "hello ").status, commandStatus::kSucceeded);
  EXPECT_EQ(uploadReasonOf(finish("upload-1")), "upload_incomplete_bytes");
  auto last = chunk("upload-1", 1, "world");
  EXPECT_EQ(last.result.at("receivedBytes"), JSONValue::number(11));

  auto done = finish("upload-1");
  ASSERT_EQ(done.status, commandStatus::kSucceeded) << uploadReasonOf(done);
  fs::path file = *done.result.at("path").asString();
  EXPECT_EQ(file, home_ / "Vantrel Uploads" / uploadDateStamp(clock_.wallNow()) / "IMG_0001.JPG");
  EXPECT_EQ(contentsOf(file), "hello world");
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(file.parent_path()), 0700u);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_TRUE(uploads_.uploads().empty());
}

TEST_F(UploadsTest, SameNameTwiceGetsANumberedName) {
  for (const char* expected : {"IMG_0001.JPG", "IMG_0001-2.JPG", "IMG_0001-3.JPG"}) {
    EXPECT_EQ(begin("upload-x", 0, 0).result.at("fileName"), JSONValue::string("IMG_0001.JPG"));
    EXPECT_EQ(finish("upload-x").result.at("fileName"), JSONValue::string(expected));
  }
}

struct NameCase {
  const char* given;
  const char* expected;  // nullptr: the fallback name
};

const NameCase kNames[] = {
    {"../../x.jpg", "x.jpg"},
    {"my photo (1).HEIC", "my photo (1).HEIC"},
    {"a/b?c*.png", "b-c-.png"},
    {"..", nullptr},
    {".-.-", nullptr},
    {"dir/", "dir"},
    {"tab\there\x01.txt", "tab-here-.txt"},  // control characters
    {"back\\slash.txt", "back-slash.txt"},
    {"a---b", "a--b"},  // one folding pass
    {"\xc3\xa9t\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f.jpg", "\xc3\xa9t\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f.jpg"},
    {"bad\xff"
     "utf8.txt",
     "bad-utf8.txt"},  // invalid bytes
    {"rtl\xe2\x80\xae"
     "gpj.exe",
     "rtl-gpj.exe"},  // bidi override
};

TEST(UploadedMediaFileNameTest, KeepsOnlyASafeName) {
  for (const auto& c : kNames) {
    std::string expected = c.expected ? c.expected : "iPhone-Upload-id-123.bin";
    EXPECT_EQ(uploadedMediaFileName(c.given, "id-123"), expected) << c.given;
  }
}

TEST(UploadedMediaFileNameTest, LongNamesFitAFileNameLimit) {
  std::string ascii(300, 'a');
  EXPECT_EQ(uploadedMediaFileName(ascii, "id"), std::string(160, 'a'));
  std::string wide;
  for (int i = 0; i < 150; ++i) wide += "\xe5\x86\x99";  // three bytes each
  std::string cut = uploadedMediaFileName(wide, "id");
  EXPECT_LE(cut.size(), 200u);
  EXPECT_EQ(cut.size() % 3, 0u) << "never cut inside a character";
}

struct BeginRejection {
  const char* name;
  JSONObject payload;
  const char* reason;
};

const BeginRejection kBeginRejections[] = {
    {"id of 5", {{"uploadId", JSONValue::string("abcde")}}, "invalid_upload_id"},
    {"id of 129", {{"uploadId", JSONValue::string(std::string(129, 'a'))}}, "invalid_upload_id"},
    {"id with a dot", {{"uploadId", JSONValue::string("abc.def")}}, "invalid_upload_id"},
    {"id with a slash", {{"uploadId", JSONValue::string("abc/../def")}}, "invalid_upload_id"},
    {"no byteLength",
     {{"uploadId", JSONValue::string("abcdef")}, {"totalChunks", JSONValue::number(1)}},
     "invalid_upload_byte_length"},
    {"too many chunks",
     {{"uploadId", JSONValue::string("abcdef")},
      {"byteLength", JSONValue::number(1)},
      {"totalChunks", JSONValue::number(100'001)}},
     "invalid_upload_chunk_count"},
};

TEST_F(UploadsTest, BeginRefusesBadAnnouncements) {
  for (const auto& c : kBeginRejections)
    EXPECT_EQ(uploadReasonOf(uploads_.begin(recordsof::uploadBegin(c.payload))), c.reason) << c.name;
  EXPECT_FALSE(fs::exists(paths().stagingRoot / "abc.def"));
}

TEST_F(UploadsTest, ChunkChecks) {
  begin("upload-2", 786'433, 3);
  EXPECT_EQ(chunk("upload-2", 0, std::string(786'432, 'x')).status, commandStatus::kSucceeded);
  EXPECT_EQ(uploadReasonOf(chunk("upload-2", 1, std::string(786'433, 'x'))), "upload_chunk_too_large");
  EXPECT_EQ(uploadReasonOf(chunk("upload-2", 1, "ab")), "upload_exceeds_expected_length");
  auto bad = uploads_.appendChunk(recordsof::uploadChunk({{"uploadId", JSONValue::string("upload-2")},
                                                          {"chunkIndex", JSONValue::number(1)},
                                                          {"dataBase64", JSONValue::string("a b=")}}));
  EXPECT_EQ(uploadReasonOf(bad), "invalid_upload_chunk_data");
  auto mismatch = uploads_.appendChunk(recordsof::uploadChunk({{"uploadId", JSONValue::string("upload-2")},
                                                               {"chunkIndex", JSONValue::number(1)},
                                                               {"dataBase64", JSONValue::string("eA==")},
                                                               {"byteLength", JSONValue::number(2)}}));
  EXPECT_EQ(uploadReasonOf(mismatch), "upload_chunk_byte_length_mismatch");
  EXPECT_EQ(uploadReasonOf(chunk("nobody", 0, "x")), "unknown_upload");
  EXPECT_EQ(chunk("upload-2", 1, "x").status, commandStatus::kSucceeded);
  EXPECT_EQ(uploadReasonOf(finish("upload-2")), "upload_incomplete_chunks");
}

// A chunk left to run off the main actor, as the local command route does
// with large bodies; its payload is kept, as the route keeps it.
class DeferredUploadsTest : public UploadsTest {
 protected:
  DeferredCommandWork deferredChunk(const std::string& id, std::int64_t index, const std::string& data) {
    const JSONObject& payload =
        payloads_.emplace_back(JSONObject{{"uploadId", JSONValue::string(id)},
                                          {"chunkIndex", JSONValue::number(static_cast<double>(index))},
                                          {"dataBase64", JSONValue::string(data)}});
    CommandDeferral deferral;
    EXPECT_EQ(uploads_.appendChunk(recordsof::uploadChunk(payload)).status, commandStatus::kQueued);
    auto deferred = deferral.take();
    EXPECT_TRUE(deferred);
    return deferred ? std::move(*deferred) : DeferredCommandWork{[] {}, answerAtOnce([] { return CommandOutcome{}; })};
  }
  // The work on a thread of its own, then the finish here.
  static CommandOutcome complete(DeferredCommandWork& deferred) {
    std::thread(deferred.work).join();
    CommandOutcome outcome{"unanswered", {}};
    deferred.finish([&outcome](CommandOutcome answered) { outcome = std::move(answered); });
    return outcome;
  }
  static std::string encoded(const std::string& bytes) { return base64EncodedString(bytesFromString(bytes)); }

  std::deque<JSONObject> payloads_;
};

TEST_F(DeferredUploadsTest, ChunksOfOneUploadLandOneAtATimeInOrder) {
  ASSERT_EQ(begin("upload-x", 4, 2).status, commandStatus::kSucceeded);
  DeferredCommandWork first = deferredChunk("upload-x", 0, encoded("ab"));
  // Nothing is counted until the first chunk has landed, and nothing overtakes it.
  for (std::int64_t index : {0, 1}) {
    auto refused = chunk("upload-x", index, "cd");
    EXPECT_EQ(uploadReasonOf(refused), "upload_chunk_out_of_order") << index;
    EXPECT_EQ(refused.result.at("expectedChunkIndex"), JSONValue::number(0)) << index;
  }
  EXPECT_EQ(uploadReasonOf(finish("upload-x")), "upload_incomplete_bytes");

  auto landed = complete(first);
  ASSERT_EQ(landed.status, commandStatus::kSucceeded);
  EXPECT_EQ(landed.result.at("receivedBytes"), JSONValue::number(2));
  EXPECT_EQ(landed.result.at("chunkIndex"), JSONValue::number(0));
  DeferredCommandWork second = deferredChunk("upload-x", 1, encoded("cd"));
  EXPECT_EQ(complete(second).result.at("receivedChunks"), JSONValue::number(2));
  auto done = finish("upload-x");
  ASSERT_EQ(done.status, commandStatus::kSucceeded);
  EXPECT_EQ(contentsOf(*done.result.at("path").asString()), "abcd");
}

TEST_F(DeferredUploadsTest, RefusalsOffTheMainActorAreTheSameAndLeaveTheUploadAsItWas) {
  ASSERT_EQ(begin("upload-y", 2, 1).status, commandStatus::kSucceeded);
  const fs::path partial = uploads_.uploads().at("upload-y").stagingURL;
  fs::remove(partial);
  // Bad data is still reported before the missing file.
  DeferredCommandWork bad = deferredChunk("upload-y", 0, "a b=");
  EXPECT_EQ(uploadReasonOf(complete(bad)), "invalid_upload_chunk_data");
  DeferredCommandWork unwritable = deferredChunk("upload-y", 0, encoded("ab"));
  auto failed = complete(unwritable);
  EXPECT_EQ(uploadReasonOf(failed), "upload_chunk_write_failed");
  EXPECT_EQ(failed.result.at("error"), JSONValue::string(std::strerror(ENOENT)));
  EXPECT_EQ(uploads_.uploads().at("upload-y").receivedBytes, 0);

  // A chunk of an upload begun again meanwhile lands nowhere.
  ASSERT_EQ(begin("upload-y", 2, 1).status, commandStatus::kSucceeded);
  DeferredCommandWork stale = deferredChunk("upload-y", 0, encoded("zz"));
  ASSERT_EQ(begin("upload-y", 2, 1).status, commandStatus::kSucceeded);
  EXPECT_EQ(uploadReasonOf(complete(stale)), "unknown_upload");
  EXPECT_EQ(contentsOf(partial), "");
  EXPECT_EQ(chunk("upload-y", 0, "ab").status, commandStatus::kSucceeded);
  EXPECT_EQ(contentsOf(partial), "ab");
}

TEST_F(UploadsTest, ConcurrentUploadsAreCapped) {
  for (const char* id : {"upload-a", "upload-b", "upload-c"})
    ASSERT_EQ(begin(id, 1, 1).status, commandStatus::kSucceeded);
  EXPECT_EQ(uploadReasonOf(begin("upload-d", 1, 1)), "upload_limit_reached");
  EXPECT_FALSE(fs::exists(paths().stagingRoot / "upload-d"));
  EXPECT_EQ(begin("upload-a", 1, 1).status, commandStatus::kSucceeded) << "a restart is no new upload";
  EXPECT_EQ(uploads_.cancel(recordsof::uploadCancel({{"uploadId", JSONValue::string("upload-b")}})).status,
            commandStatus::kSucceeded);
  EXPECT_EQ(uploadReasonOf(uploads_.cancel(recordsof::uploadCancel({{"uploadId", JSONValue::string("upload-b")}}))),
            "unknown_upload");
  EXPECT_EQ(begin("upload-d", 1, 1).status, commandStatus::kSucceeded);
}

TEST_F(UploadsTest, StaleStagingFoldersAreCleanedButLiveOnesKept) {
  begin("upload-live", 1, 1);
  fs::path root = paths().stagingRoot;
  fs::create_directories(root / "left-behind");
  std::ofstream(root / "left-behind" / "x.partial") << "old";
  fs::create_directories(root / "recent-one");
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(25);
  fs::last_write_time(root / "left-behind", old);
  fs::last_write_time(root / "upload-live", old);

  begin("upload-new", 1, 1);
  EXPECT_FALSE(fs::exists(root / "left-behind"));
  EXPECT_TRUE(fs::exists(root / "recent-one"));
  EXPECT_TRUE(fs::exists(root / "upload-live")) << "in progress";
}

TEST_F(UploadsTest, OtherCommandRoutesOnlyUploadTypes) {
  EXPECT_TRUE(uploads_.handle("phone_media_upload_cancel", {}, std::nullopt));
  EXPECT_FALSE(uploads_.handle("phone_host_snapshot", {}, std::nullopt));
}

}  // namespace
}  // namespace vantrel
