#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/commands/PhoneHostCommands.h"
#include "core/identity/UUID.h"
#include "core/model/Commands.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

const char* const kTypes[] = {"phone_host_snapshot",       "phone_host_start_broadcast",
                              "phone_host_stop_broadcast", "phone_host_revoke_viewer",
                              "phone_viewer_open",         "phone_viewer_control_capability"};

class PhoneHostCommandsTest : public ::testing::Test {
 protected:
  ~PhoneHostCommandsTest() override { fs::remove_all(folder_); }

  PhoneHostCommands commands(std::map<std::string, std::string, std::less<>> env = {}) {
    return PhoneHostCommands(defaults_, environmentFrom(std::move(env)),
                             [this](const fs::path& app) {
                               opened_.push_back(app);
                               return openSucceeds_;
                             },
                             {folder_ / "System" / "Mirroring.app", folder_ / "Mirroring.app"});
  }

  fs::path folder_ = fs::temp_directory_path() / ("vantrel-phone-" + randomLowercaseUUIDString());
  MemorySettingsStore defaults_;
  std::vector<fs::path> opened_;
  bool openSucceeds_ = true;
};

TEST_F(PhoneHostCommandsTest, ModeSwitchedOffRefusesAllSix) {
  auto off = commands({{"VANTREL_PHONE_HOST_MODE", "off"}});
  for (const char* type : kTypes) {
    auto outcome = off.handle(type, {}, std::nullopt);
    ASSERT_TRUE(outcome) << type;
    EXPECT_EQ(outcome->status, commandStatus::kFailed) << type;
    EXPECT_EQ(outcome->result, (JSONObject{{"reason", JSONValue::string("phone_host_mode_disabled")}})) << type;
  }
  EXPECT_FALSE(off.handle("phone_media_upload_begin", {}, std::nullopt));
}

TEST_F(PhoneHostCommandsTest, FixedAnswers) {
  auto on = commands();
  auto snapshot = on.handle("phone_host_snapshot", {}, std::nullopt);
  EXPECT_EQ(snapshot->result.at("state"), JSONValue::string("ready"));
  EXPECT_EQ(snapshot->result.at("capabilities"),
            JSONValue::stringArray(
                {"screenView", "localClipboard", "mediaTransfer", "appleIPhoneMirroring", "inAppControls"}));
  auto start = on.handle("phone_host_start_broadcast", {}, std::nullopt);
  EXPECT_EQ(start, on.handle("phone_host_start_broadcast", {}, std::nullopt));
  EXPECT_EQ(start->result.at("state"), JSONValue::string("waitingForReplayKitConsent"));
  EXPECT_EQ(on.handle("phone_host_stop_broadcast", {}, std::nullopt)->result.at("state"), JSONValue::string("stopped"));
  EXPECT_EQ(on.handle("phone_host_revoke_viewer", {{"viewerId", JSONValue::number(42)}}, std::nullopt)
                ->result.at("revokedViewerId"),
            JSONValue::number(42));
  EXPECT_EQ(on.handle("phone_host_revoke_viewer", {}, std::nullopt)->result.at("revokedViewerId"),
            JSONValue::string("current"));
  auto control = on.handle("phone_viewer_control_capability", {}, std::nullopt);
  EXPECT_EQ(control->result.at("bestControlPath"), JSONValue::string("appleIPhoneMirroring"));
}

TEST_F(PhoneHostCommandsTest, ViewerOpenFindsTheApplication) {
  auto on = commands();
  auto missing = on.handle("phone_viewer_open", {}, std::nullopt);
  EXPECT_EQ(missing->result.at("reason"), JSONValue::string("iphone_mirroring_not_found"));
  EXPECT_EQ(missing->result.at("capability"), JSONValue::string("appleIPhoneMirroring"));
  EXPECT_TRUE(opened_.empty());

  fs::create_directories(folder_ / "Mirroring.app");
  EXPECT_EQ(on.handle("phone_viewer_open", {}, std::nullopt)->status, commandStatus::kSucceeded);
  EXPECT_EQ(opened_, std::vector<fs::path>{folder_ / "Mirroring.app"});

  openSucceeds_ = false;
  EXPECT_EQ(on.handle("phone_viewer_open", {}, std::nullopt)->result.at("reason"),
            JSONValue::string("iphone_mirroring_not_found"));
}

}  // namespace
}  // namespace vantrel
