#include "controller/screens/PhoneAudioControls.h"

#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <ctime>
#include <fstream>
#include <system_error>

#include "controller/model/VantrelAppModel.h"
#include "core/util/Text.h"
#include "core/util/UUID.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadPiece = 1 << 20;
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

bool PhoneAudioRecorderPanel::isUploading() const { return model_->isPhoneMediaUploading.peek(); }

double PhoneAudioRecorderPanel::uploadProgress() const { return model_->phoneMediaUploadProgress.peek(); }

bool PhoneAudioRecorderPanel::isEnabled() const { return model_->isSessionLive() && !isUploading(); }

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
  const std::string shown = file.filename().empty() ? file.string() : file.filename().string();
  const std::string unreadable = "The file \u201C" + shown + "\u201D couldn\u2019t be opened.";
  const std::string tooLarge = "The file \u201C" + shown + "\u201D is larger than the upload limit of " +
                               std::to_string(maxFileBytes / 1'000'000) + " MB.";
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return Unexpected{unreadable};
  const auto size = fs::file_size(file, error);
  if (error) return Unexpected{unreadable};
  if (size > static_cast<std::uintmax_t>(maxFileBytes)) return Unexpected{tooLarge};
  std::ifstream in(file, std::ios::binary);
  if (!in) return Unexpected{unreadable};
  request.data.reserve(static_cast<std::size_t>(size));
  Bytes piece(kReadPiece);
  while (in) {
    in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    // A file that grows while it is read is held to the same limit.
    if (request.data.size() + got > static_cast<std::size_t>(maxFileBytes)) return Unexpected{tooLarge};
    request.data.insert(request.data.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
  }
  if (in.bad()) return Unexpected{unreadable};

  std::string extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::optional<std::string> type;
  if (!extension.empty() && mimeTypeForExtension) type = mimeTypeForExtension(asciiLowercased(extension));
  request.contentType = type && !type->empty() ? *type : kFallbackContentType;
  request.id = randomUUIDString();
  return request;
}

std::string PhoneAudioRecorderPanel::controllerAudioFileName(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return std::string("Controller Audio ") + stamp + ".m4a";
}

}  // namespace vantrel
