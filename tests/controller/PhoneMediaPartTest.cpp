// The controller model's media upload against a scripted session: the
// commands per file and their chunks, the progress, where the saved paths
// go, what a failed step leaves, and the refusals before anything is sent.
#include "controller/model/PhoneMediaPart.h"

#include <gtest/gtest.h>

#include "controller/model/RemoteActionTypes.h"
#include "core/encoding/Base64.h"
#include "tests/controller/FakeCommandChannel.h"
#include "tests/support/AsyncTest.h"

namespace vantrel::test {
namespace {

using Sent = FakeCommandChannel::Sent;

PhoneMediaUploadRequest file(const std::string& name, std::size_t size) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  return PhoneMediaUploadRequest{"up-" + name, name, "audio/mpeg", std::move(data)};
}

std::string savedPath(const std::string& uploadId) { return "/home/u/Downloads/" + uploadId.substr(3); }

// The host's answers: each step succeeds, and a finish names where it saved.
std::optional<RemoteCommand> hostAnswer(const Sent& command) {
  if (command.type != "phone_media_upload_finish") return FakeCommandChannel::succeeded({});
  const std::string id = *command.payload.at("uploadId").asString();
  return FakeCommandChannel::succeeded({{"path", JSONValue::string(savedPath(id))}});
}

class PhoneMediaPartTest : public ::testing::Test {
 protected:
  FakeCommandChannel channel;
  PhoneMediaPart media{channel.registrar, channel, channel.lastMessage};
  std::vector<double> progress;
  ObservationRegistrar::Token observation = channel.registrar.observe([this](std::string_view key, auto phase) {
    if (key == "phoneMediaUploadProgress" && phase == ObservationRegistrar::Phase::didChange)
      progress.push_back(media.phoneMediaUploadProgress.peek());
  });

  PhoneMediaPartTest() { channel.answer = hostAnswer; }
  std::vector<PhoneMediaUploadResult> upload(std::vector<PhoneMediaUploadRequest> requests, bool copyPaths) {
    return runAsync(media.uploadPhoneMedia(std::move(requests), copyPaths));
  }
};

TEST_F(PhoneMediaPartTest, FilesGoInChunksAndTheirPathsToTheHostsClipboard) {
  const auto big = file("a.mp3", kPhoneMediaUploadChunkBytes + 10);
  const auto small = file("b.m4a", kPhoneMediaUploadChunkBytes);
  const auto results = upload({big, small}, true);

  EXPECT_EQ(channel.sentTypes(), (std::vector<std::string>{"phone_media_upload_begin", "phone_media_upload_chunk",
                                                           "phone_media_upload_chunk", "phone_media_upload_finish",
                                                           "phone_media_upload_begin", "phone_media_upload_chunk",
                                                           "phone_media_upload_finish", "clipboard_set"}));
  const JSONObject begin{{"uploadId", JSONValue::string("up-a.mp3")},
                         {"fileName", JSONValue::string("a.mp3")},
                         {"contentType", JSONValue::string("audio/mpeg")},
                         {"byteLength", JSONValue::number(kPhoneMediaUploadChunkBytes + 10.0)},
                         {"totalChunks", JSONValue::number(2)}};
  EXPECT_EQ(channel.sent[0].payload, begin);
  const Bytes tail(big.data.end() - 10, big.data.end());
  const JSONObject secondChunk{{"uploadId", JSONValue::string("up-a.mp3")},
                               {"chunkIndex", JSONValue::number(1)},
                               {"byteOffset", JSONValue::number(static_cast<double>(kPhoneMediaUploadChunkBytes))},
                               {"byteLength", JSONValue::number(10)},
                               {"dataBase64", JSONValue::string(base64EncodedString(tail))}};
  EXPECT_EQ(channel.sent[2].payload, secondChunk);
  EXPECT_EQ(channel.sent[7].payload.at("text"),
            JSONValue::string(savedPath("up-a.mp3") + "\n" + savedPath("up-b.m4a")));
  EXPECT_EQ(channel.sent[7].status, "Uploaded 2 files and copied their Mac paths");

  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].path, savedPath("up-a.mp3"));
  EXPECT_EQ(results[0].byteLength, static_cast<std::int64_t>(big.data.size()));
  EXPECT_EQ(results[1].fileName, "b.m4a");
  EXPECT_EQ(media.lastPhoneMediaUploadResults(), results);
  // Progress by bytes, held below the end until every file is saved.
  const double total = static_cast<double>(big.data.size() + small.data.size());
  EXPECT_EQ(progress, (std::vector<double>{kPhoneMediaUploadChunkBytes / total,
                                           (kPhoneMediaUploadChunkBytes + 10) / total, 0.98, 1.0}));
  EXPECT_FALSE(media.isPhoneMediaUploading());
}

TEST_F(PhoneMediaPartTest, AFailedStepSkipsItsFileAndSaysWhy) {
  struct Case {
    const char* name;
    std::string failingType;
    bool copyPaths;
    std::vector<std::string> sent;
    std::string message;
  };
  const Case cases[] = {
      {"begin refused",
       "phone_media_upload_begin",
       true,
       {"phone_media_upload_begin"},
       "Could not start upload for a.mp3."},
      {"chunk refused: the upload is cancelled",
       "phone_media_upload_chunk",
       true,
       {"phone_media_upload_begin", "phone_media_upload_chunk", "phone_media_upload_cancel"},
       "Upload cancelled"},
      {"finish without a path",
       "phone_media_upload_finish",
       true,
       {"phone_media_upload_begin", "phone_media_upload_chunk", "phone_media_upload_finish"},
       "Could not finish upload for a.mp3."},
      {"nothing fails, paths kept here",
       "",
       false,
       {"phone_media_upload_begin", "phone_media_upload_chunk", "phone_media_upload_finish"},
       "Uploaded a.mp3 to your Mac."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    channel.sent.clear();
    progress.clear();
    channel.answer = [&](const Sent& command) {
      if (command.type == c.failingType) {
        RemoteCommand record;
        record.status = command.type == "phone_media_upload_finish" ? "succeeded" : "failed";
        return std::optional<RemoteCommand>(record);
      }
      return hostAnswer(command);
    };
    const auto results = upload({file("a.mp3", 3)}, c.copyPaths);
    EXPECT_EQ(channel.sentTypes(), c.sent);
    EXPECT_EQ(channel.sent.back().payload.at("uploadId"), JSONValue::string("up-a.mp3"));
    EXPECT_EQ(channel.lastMessage(), c.message);
    EXPECT_EQ(results.size(), c.failingType.empty() ? 1u : 0u);
    EXPECT_EQ(media.phoneMediaUploadProgress(), c.failingType.empty() ? 1.0 : 0.0);
    EXPECT_FALSE(media.isPhoneMediaUploading());
  }
}

TEST_F(PhoneMediaPartTest, RefusesAnEmptyListASecondRunAndAClosedSession) {
  std::vector<PhoneMediaUploadResult> results{PhoneMediaUploadResult{}};
  results = upload({}, true);
  EXPECT_TRUE(results.empty());
  EXPECT_FALSE(channel.lastMessage());

  media.isPhoneMediaUploading.set(true);
  media.phoneMediaUploadProgress.set(0.5);
  results = upload({file("a.mp3", 10)}, true);
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(channel.lastMessage(), "An iPhone media upload is already running.");
  EXPECT_TRUE(media.isPhoneMediaUploading());
  EXPECT_EQ(media.phoneMediaUploadProgress(), 0.5);

  media.isPhoneMediaUploading.set(false);
  channel.live = false;
  channel.openFailure = "Select a Mac first.";
  results = upload({file("a.mp3", 10)}, true);
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(channel.lastMessage(), "Could not upload from iPhone: Select a Mac first.");
  EXPECT_TRUE(channel.sent.empty());
}

}  // namespace
}  // namespace vantrel::test
