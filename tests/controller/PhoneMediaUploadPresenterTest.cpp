// The photo and video picker without pixels: names and types of a batch,
// the results card, and the load task (read on the reader, one failure
// shown, items above the upload limit refused, one upload call).
#include "controller/screens/PhoneMediaUploadPresenter.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <regex>

#include "controller/screens/MediaFileReading.h"
#include "tests/support/PickedFiles.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

PickedMediaType typeByExtension(const fs::path& file) {
  const std::string extension = file.extension().string();
  if (extension == ".mp4") return {"video/mp4", PickedMediaKind::video, "mp4"};
  if (extension == ".png") return {"image/png", PickedMediaKind::image, "png"};
  if (extension == ".heic") return {"", PickedMediaKind::image, ""};
  if (extension == ".mov") return {"", PickedMediaKind::video, ""};
  return {};
}

TEST(PhoneMediaUploadPresenterTest, NamesAndTypesFollowTheKindAndTheBatchStamp) {
  const auto date = std::chrono::system_clock::now();
  const std::string stamp = compactLocalTimestamp(date);
  EXPECT_TRUE(std::regex_match(stamp, std::regex("[0-9]{8}-[0-9]{6}")));
  const struct {
    PickedMediaType type;
    std::size_t index;
    std::string name;
    const char* contentType;
  } cases[] = {
      {{"image/png", PickedMediaKind::image, "png"}, 0, "iPhone Photo " + stamp + ".png", "image/png"},
      {{"video/mp4", PickedMediaKind::video, "mp4"}, 1, "iPhone Video " + stamp + " 2.mp4", "video/mp4"},
      // Without what the database would name: by kind.
      {{"", PickedMediaKind::video, ""}, 7, "iPhone Video " + stamp + " 8.mov", "video/quicktime"},
      {{"", PickedMediaKind::image, ""}, 2, "iPhone Photo " + stamp + " 3.jpg", "image/jpeg"},
      {{"", PickedMediaKind::other, ""}, 0, "iPhone Photo " + stamp + ".jpg", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(phoneMediaUploadFileName(c.type, c.index, date), c.name);
    EXPECT_EQ(phoneMediaUploadContentType(c.type), c.contentType);
  }
}

TEST(PhoneMediaUploadPresenterTest, ByteCountsReadInFileStyle) {
  const struct {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "Zero KB"},
      {1, "1 byte"},
      {999, "999 bytes"},
      {1000, "1 KB"},
      {12'345, "12 KB"},
      {1'536'000, "1.5 MB"},
      {2'000'000, "2 MB"},
      {999'949'999, "999.9 MB"},
      {2'040'000'000, "2.04 GB"},
      {2'000'000'000, "2 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(byteCountFileStyle(c.bytes), c.text) << c.bytes;
}

TEST(PhoneMediaUploadPresenterTest, TheCardListsFourAndCountsTheRest) {
  std::vector<PhoneMediaUploadResult> results;
  for (int i = 0; i < 5; ++i) {
    results.push_back({"r" + std::to_string(i), "f" + std::to_string(i), "/Users/o/Downloads/f" + std::to_string(i),
                       1'536'000, i == 0 ? "video/mp4" : "image/png", std::nullopt});
  }
  auto card = presentUploadedMedia(results);
  ASSERT_EQ(card.rows.size(), 4u);
  EXPECT_EQ(card.rows[0].symbol, "film");
  EXPECT_EQ(card.rows[1].symbol, "photo");
  EXPECT_EQ(card.rows[3].id, "r3");
  EXPECT_EQ(card.rows[0].sizeText, "1.5 MB");
  EXPECT_EQ(card.rows[2].path, "/Users/o/Downloads/f2");
  EXPECT_EQ(card.moreText, "+ 1 more");
  results.pop_back();
  card = presentUploadedMedia(results);
  EXPECT_EQ(card.rows.size(), 4u);
  EXPECT_FALSE(card.moreText);
}

// One picker on a test-driven main actor, its uploads recorded.
struct PickerRun {
  asio::io_context main;
  ReaderThread reader;
  std::vector<std::vector<PhoneMediaUploadRequest>> uploads;
  std::vector<PhoneMediaUploadResult> answer;
  int completions = 0;
  bool readOnReader = true;
  std::shared_ptr<PhoneMediaUploadPicker> picker;

  explicit PickerRun(std::int64_t limit = kPhoneMediaUploadLimitBytes) {
    picker = PhoneMediaUploadPicker::make({
        .upload = [this](std::vector<PhoneMediaUploadRequest> requests)
            -> asio::awaitable<std::vector<PhoneMediaUploadResult>> {
          uploads.push_back(std::move(requests));
          co_return answer;
        },
        .onComplete = [this](const auto&) { ++completions; },
        .reader = reader.executor(),
        .typeOf =
            [this](const fs::path& file) {
              readOnReader = readOnReader && reader.runsHere();
              return typeByExtension(file);
            },
        .maxFileBytes = limit,
    });
  }
  void load(std::vector<fs::path> files) {
    bool done = false;
    asio::co_spawn(
        main,
        [&]() -> asio::awaitable<void> {
          co_await picker->load(std::move(files));
          done = true;
        },
        asio::detached);
    for (int i = 0; i < 1000 && !done; ++i) main.run_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(done);
    EXPECT_FALSE(picker->isLoadingSelection());
  }
};

TEST(PhoneMediaUploadPresenterTest, EightPickedItemsGoInOneUploadNamedWithOneStamp) {
  TemporaryFolder folder;
  std::vector<fs::path> files;
  for (int i = 0; i < 10; ++i) files.push_back(writeFile(folder.path(), "p" + std::to_string(i) + ".png", 10 + i));
  PickerRun run;
  run.answer = {{"r", "n", "/p", 10, "image/png", std::nullopt}};
  run.load(files);
  ASSERT_EQ(run.uploads.size(), 1u);
  // The picker's own cap: the first eight.
  ASSERT_EQ(run.uploads[0].size(), kPhoneMediaSelectionLimit);
  const std::string first = run.uploads[0][0].fileName;
  ASSERT_TRUE(std::regex_match(first, std::regex("iPhone Photo [0-9]{8}-[0-9]{6}\\.png")));
  for (std::size_t i = 1; i < 8; ++i) {
    EXPECT_EQ(run.uploads[0][i].fileName, first.substr(0, first.size() - 4) + " " + std::to_string(i + 1) + ".png");
    EXPECT_EQ(run.uploads[0][i].data.size(), 10 + i);
    EXPECT_EQ(run.uploads[0][i].contentType, "image/png");
  }
  EXPECT_NE(run.uploads[0][0].id, run.uploads[0][1].id);
  EXPECT_TRUE(run.readOnReader);
  EXPECT_EQ(run.completions, 1);
  EXPECT_FALSE(run.picker->errorMessage());
}

TEST(PhoneMediaUploadPresenterTest, FailuresShowInTheErrorLine) {
  TemporaryFolder folder;
  const fs::path good = writeFile(folder.path(), "good.mp4", 64);
  const fs::path large = writeFile(folder.path(), "large.mp4", 2048);
  const fs::path empty = writeFile(folder.path(), "empty.png", 0);
  const struct {
    const char* name;
    std::vector<fs::path> files;
    std::size_t uploaded;  // requests in the one upload call, 0: no call
    std::string error;
  } cases[] = {
      // One refusal stays shown beside the upload of the rest.
      {"above the limit",
       {good, large},
       1,
       "Could not read one selected item: The file \u201Clarge.mp4\u201D is larger than the upload limit of 0 MB."},
      {"every item fails, the last failure wins",
       {folder.path() / "gone.png", large},
       0,
       "Could not read one selected item: The file \u201Clarge.mp4\u201D is larger than the upload limit of 0 MB."},
      {"no data without an error", {empty}, 0, "No selected photo or video could be read."},
      {"the Mac saves nothing", {good}, 1, "The Mac did not save any selected media."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PickerRun run(1024);
    if (std::string(c.name) != "the Mac saves nothing") run.answer = {{"r", "n", "/p", 64, "video/mp4", std::nullopt}};
    run.load(c.files);
    ASSERT_EQ(run.uploads.size(), c.uploaded ? 1u : 0u);
    if (c.uploaded) EXPECT_EQ(run.uploads[0].size(), c.uploaded);
    EXPECT_EQ(run.picker->errorMessage(), c.error);
    EXPECT_EQ(run.completions, std::string(c.name) == "above the limit" ? 1 : 0);
  }
}

TEST(PhoneMediaUploadPresenterTest, TheLabelAndStatusLineFollowLoadingThenUploading) {
  PickerRun run;
  auto& picker = *run.picker;
  EXPECT_EQ(picker.labelTitle("Upload Photos or Videos"), "Upload Photos or Videos");
  EXPECT_EQ(picker.labelSymbol("photo.badge.plus", false), "photo.badge.plus");
  EXPECT_EQ(picker.labelSymbol("photo.badge.plus", true), "hourglass");
  EXPECT_EQ(picker.statusLine(false), PhoneMediaUploadPicker::StatusLine::none);
  EXPECT_EQ(picker.statusLine(true), PhoneMediaUploadPicker::StatusLine::progress);
  // While a selection loads it wins over an upload running elsewhere.
  TemporaryFolder folder;
  const fs::path file = writeFile(folder.path(), "a.png", 5);
  std::vector<std::string> seen;
  picker.onChange = [&] {
    if (picker.isLoadingSelection()) {
      seen.push_back(picker.labelTitle("Upload") + "|" + picker.labelSymbol("photo", false) + "|" +
                     std::to_string(static_cast<int>(picker.statusLine(true))));
    }
  };
  run.load({file});
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "Preparing Media...|hourglass|1");
  EXPECT_EQ(kPhoneMediaUploadLimitBytes, 2'000'000'000);
}

}  // namespace
}  // namespace vantrel::test
