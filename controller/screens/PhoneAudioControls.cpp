#include "controller/screens/PhoneAudioControls.h"

#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/MediaFileReading.h"
#include "controller/screens/SessionControlsPresenter.h"
#include "core/identity/UUID.h"
#include "core/util/Text.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFallbackContentType = "audio/mpeg";

// What the reader hands back (a coroutine's result must be default-constructible).
struct ReadFiles {
  std::vector<PhoneMediaUploadRequest> requests;
  std::optional<std::string> error;
};

}  // namespace

std::shared_ptr<PhoneAudioRecorderPanel> PhoneAudioRecorderPanel::make(std::shared_ptr<VantrelAppModel> model,
                                                                       Options options) {
  return std::shared_ptr<PhoneAudioRecorderPanel>(new PhoneAudioRecorderPanel(std::move(model), std::move(options)));
}

PhoneAudioRecorderPanel::PhoneAudioRecorderPanel(std::shared_ptr<VantrelAppModel> model, Options options)
    : model_(std::move(model)), options_(std::move(options)) {}

bool PhoneAudioRecorderPanel::isUploading() const { return model_->phoneMedia().isPhoneMediaUploading.peek(); }

double PhoneAudioRecorderPanel::uploadProgress() const { return model_->phoneMedia().phoneMediaUploadProgress.peek(); }

// The detail screen's rule for its session controls, so the panel there agrees.
bool PhoneAudioRecorderPanel::isEnabled() const {
  return sessionControls({.sessionLive = model_->isSessionLive(), .isPhoneMediaUploading = isUploading()}).audioEnabled;
}

std::optional<std::string> PhoneAudioRecorderPanel::footerText() const {
  if (errorMessage_) return errorMessage_;
  if (!options_.compact) return "Uploads an audio file, saves it on the remote computer, and copies the remote path.";
  return std::nullopt;
}

void PhoneAudioRecorderPanel::setError(std::optional<std::string> message) {
  errorMessage_ = std::move(message);
  if (onChange) onChange();
}

void PhoneAudioRecorderPanel::presentImporter() {
  if (isUploading()) return;
  importerPresented_ = true;
  if (onChange) onChange();
}

void PhoneAudioRecorderPanel::dismissImporter() {
  importerPresented_ = false;
  if (onChange) onChange();
}

void PhoneAudioRecorderPanel::importAudioFiles(AudioImporterOutcome outcome) {
  importerPresented_ = false;
  model_->spawn(runImport(std::move(outcome)));
}

asio::awaitable<void> PhoneAudioRecorderPanel::runImport(AudioImporterOutcome outcome) {
  auto self = shared_from_this();
  setError(std::nullopt);
  if (outcome.error) {
    setError(*outcome.error);
    co_return;
  }
  // Read on the reader, a piece at a time; one unreadable or oversized file
  // stops the whole selection before anything is sent.
  auto read = [](std::vector<fs::path> files, MimeTypeLookup lookup, std::int64_t limit) -> asio::awaitable<ReadFiles> {
    ReadFiles out;
    for (const auto& file : files) {
      auto request = makeUploadRequest(file, lookup, limit, std::chrono::system_clock::now());
      if (!request) {
        out.error = request.error();
        out.requests.clear();
        break;
      }
      out.requests.push_back(std::move(*request));
    }
    co_return out;
  };
  // Without a reader of its own the panel reads where it runs.
  const asio::any_io_executor reader = options_.reader ? options_.reader : co_await asio::this_coro::executor;
  ReadFiles picked = co_await asio::co_spawn(
      reader, read(std::move(outcome.files), options_.mimeTypeForExtension, options_.maxFileBytes),
      asio::use_awaitable);
  if (picked.error) {
    setError(*picked.error);
    co_return;
  }
  auto results = co_await model_->uploadPhoneMedia(std::move(picked.requests), true);
  if (results.empty()) {
    setError("The remote computer did not save any selected audio file.");
    co_return;
  }
  if (options_.onComplete) options_.onComplete(results);
}

Result<PhoneMediaUploadRequest, std::string> PhoneAudioRecorderPanel::makeUploadRequest(
    const fs::path& file, const MimeTypeLookup& mimeTypeForExtension, std::int64_t maxFileBytes,
    std::chrono::system_clock::time_point now) {
  PhoneMediaUploadRequest request;
  request.fileName = file.filename().string();
  if (request.fileName.empty()) request.fileName = controllerAudioFileName(now);
  auto data = readPickedFile(file, maxFileBytes);
  if (!data) return Unexpected{data.error()};
  request.data = std::move(*data);

  std::string extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::optional<std::string> type;
  if (!extension.empty() && mimeTypeForExtension) type = mimeTypeForExtension(asciiLowercased(extension));
  request.contentType = type && !type->empty() ? *type : kFallbackContentType;
  request.id = randomUUIDString();
  return request;
}

std::string PhoneAudioRecorderPanel::controllerAudioFileName(std::chrono::system_clock::time_point now) {
  return "Controller Audio " + compactLocalTimestamp(now) + ".m4a";
}

}  // namespace vantrel
