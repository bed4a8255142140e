// The audio upload panel without pixels: what it shows, the upload request
// it builds from a picked file, and the imports it refuses before anything
// is sent (unreadable or oversized files stop the whole selection).
#include "controller/screens/PhoneAudioControls.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/controller/ControllerHarness.h"
#include "tests/support/PickedFiles.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> systemTypes(const std::string& extension) {
  if (extension == "mp3") return "audio/mpeg";
  if (extension == "m4a") return "audio/mp4";
  return std::nullopt;
}

TEST(PhoneAudioControlsTest, ShowsItsRowsByLayout) {
  ControllerHarness h;
  h.make();
  struct Case {
    bool compact;
    const char* button;
    std::optional<std::string> hint;
    int spacing;
    int padding;
    double fill;
  };
  const Case cases[] = {
      {false, "Upload Audio File",
       "Uploads an audio file, saves it on the remote computer, and copies the remote path.", 10, 10, 0.08},
      {true, "File", std::nullopt, 8, 9, 0.12},
  };
  for (const auto& c : cases) {
    auto panel = PhoneAudioRecorderPanel::make(h.shared(), {.title = "Controller Audio", .compact = c.compact});
    EXPECT_EQ(panel->buttonTitle(), c.button);
    EXPECT_EQ(panel->footerText(), c.hint);
    EXPECT_FALSE(panel->footerIsError());
    EXPECT_EQ(panel->rowSpacing(), c.spacing);
    EXPECT_EQ(panel->padding(), c.padding);
    EXPECT_DOUBLE_EQ(panel->fillOpacity(), c.fill);
    // No live session: the whole panel is disabled.
    EXPECT_FALSE(panel->isEnabled());
    // An upload running elsewhere shows here too and keeps the importer shut.
    h.model().phoneMedia().isPhoneMediaUploading.set(true);
    h.model().phoneMedia().phoneMediaUploadProgress.set(0.25);
    EXPECT_TRUE(panel->isUploading());
    EXPECT_DOUBLE_EQ(panel->uploadProgress(), 0.25);
    panel->presentImporter();
    EXPECT_FALSE(panel->isAudioFileImporterPresented());
    h.model().phoneMedia().isPhoneMediaUploading.set(false);
    panel->presentImporter();
    EXPECT_TRUE(panel->isAudioFileImporterPresented());
  }
}

TEST(PhoneAudioControlsTest, BuildsTheUploadRequestOfAPickedFile) {
  TemporaryFolder folder;
  const auto now = std::chrono::system_clock::now();
  struct Case {
    const char* name;
    std::size_t size;
    const char* contentType;
  };
  const Case cases[] = {
      {"voice memo.mp3", 3, "audio/mpeg"},
      {"take.M4A", 2 * 1024 * 1024 + 5, "audio/mp4"},
      {"notes.xyz", 0, "audio/mpeg"},
      {"no extension", 1, "audio/mpeg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = writeFile(folder.path(), c.name, c.size);
    auto request = PhoneAudioRecorderPanel::makeUploadRequest(file, systemTypes, kPhoneMediaUploadLimitBytes, now);
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->fileName, c.name);
    EXPECT_EQ(request->contentType, c.contentType);
    ASSERT_EQ(request->data.size(), c.size);
    for (std::size_t i = 0; i < c.size; i += 4099) EXPECT_EQ(request->data[i], static_cast<std::uint8_t>(i * 7));
    EXPECT_TRUE(
        std::regex_match(request->id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
  }
  EXPECT_TRUE(std::regex_match(PhoneAudioRecorderPanel::controllerAudioFileName(now),
                               std::regex("Controller Audio [0-9]{8}-[0-9]{6}\\.m4a")));
}

TEST(PhoneAudioControlsTest, RefusesUnreadableAndOversizedFilesBeforeSending) {
  TemporaryFolder folder;
  const fs::path good = writeFile(folder.path(), "good.mp3", 100);
  const fs::path large = writeFile(folder.path(), "large.mp3", 2048);
  struct Case {
    const char* name;
    AudioImporterOutcome outcome;
    std::string error;
  };
  const Case cases[] = {
      {"the dialog failed", {{}, "The file dialog could not open."}, "The file dialog could not open."},
      {"a missing file stops the others",
       {{good, folder.path() / "gone.mp3"}, std::nullopt},
       "The file \u201Cgone.mp3\u201D couldn\u2019t be opened."},
      {"a folder", {{folder.path()}, std::nullopt}, "couldn\u2019t be opened."},
      {"over the limit",
       {{good, large}, std::nullopt},
       "The file \u201Clarge.mp3\u201D is larger than the upload limit"},
  };
  ReaderThread reader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    h.make();
    int completed = 0;
    int changes = 0;
    auto panel = PhoneAudioRecorderPanel::make(
        h.shared(),
        {.onComplete = [&](const auto&) { ++completed; }, .reader = reader.executor(), .maxFileBytes = 1024});
    panel->onChange = [&] { ++changes; };
    panel->importAudioFiles(c.outcome);
    ASSERT_TRUE(h.runUntil([&] { return panel->errorMessage().has_value(); }));
    EXPECT_NE(panel->errorMessage()->find(c.error), std::string::npos) << *panel->errorMessage();
    EXPECT_TRUE(panel->footerIsError());
    EXPECT_EQ(panel->footerText(), panel->errorMessage());
    EXPECT_EQ(completed, 0);
    EXPECT_GT(changes, 0);
    // Nothing went to the model: no upload, no session asked for.
    EXPECT_EQ(h.model().sessions().commandCount(), 0);
    EXPECT_FALSE(h.model().sessions().isSessionStarting());
    EXPECT_FALSE(h.model().lastMessage());
  }
}

TEST(PhoneAudioControlsTest, AnUploadThatSavesNothingShowsTheNoFileErrorAndTheNextImportClearsIt) {
  TemporaryFolder folder;
  const fs::path file = writeFile(folder.path(), "a.mp3", 10);
  ReaderThread reader;
  ControllerHarness h;
  h.make();
  // Another upload holds the model: this one saves nothing.
  h.model().phoneMedia().isPhoneMediaUploading.set(true);
  auto panel = PhoneAudioRecorderPanel::make(h.shared(), {.reader = reader.executor()});
  panel->importAudioFiles({{file}, std::nullopt});
  ASSERT_TRUE(h.runUntil([&] { return panel->errorMessage().has_value(); }));
  EXPECT_EQ(panel->errorMessage(), "The remote computer did not save any selected audio file.");
  EXPECT_EQ(h.model().lastMessage(), "An iPhone media upload is already running.");
  panel->importAudioFiles({{}, "Cancelled."});
  ASSERT_TRUE(h.runUntil([&] { return panel->errorMessage() == std::optional<std::string>("Cancelled."); }));
}

}  // namespace
}  // namespace vantrel::test
