#include "controller/screens/PhoneMediaUploadPresenter.h"

#include <asio/this_coro.hpp>
#include <cmath>
#include <cstdio>

#include "controller/screens/MediaFileReading.h"
#include "core/concurrency/RunOn.h"
#include "core/identity/UUID.h"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

// One picked item as read on the reader (default-constructible, for the coroutine).
struct ReadItem {
  std::optional<PhoneMediaUploadRequest> request;
  std::optional<std::string> error;
};

ReadItem readItem(const fs::path& file, std::size_t index, std::chrono::system_clock::time_point batchDate,
                  const MediaTypeLookup& typeOf, std::int64_t maxFileBytes) {
  ReadItem out;
  auto data = readPickedFile(file, maxFileBytes);
  if (!data) {
    out.error = data.error();
    return out;
  }
  // An item without data is left out without a word.
  if (data->empty()) return out;
  const PickedMediaType type = typeOf ? typeOf(file) : PickedMediaType{};
  PhoneMediaUploadRequest request;
  request.id = randomUUIDString();
  request.fileName = phoneMediaUploadFileName(type, index, batchDate);
  request.contentType = phoneMediaUploadContentType(type);
  request.data = std::move(*data);
  out.request = std::move(request);
  return out;
}

// Up to `fractionDigits` digits after the point, trailing zeros dropped.
std::string trimmedDecimal(double value, int fractionDigits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", fractionDigits, value);
  std::string out = text;
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  return out;
}

}  // namespace

std::string phoneMediaUploadFileName(const PickedMediaType& type, std::size_t index,
                                     std::chrono::system_clock::time_point batchDate) {
  const bool video = type.kind == PickedMediaKind::video;
  std::string name = video ? "iPhone Video " : "iPhone Photo ";
  name += compactLocalTimestamp(batchDate);
  if (index > 0) name += " " + std::to_string(index + 1);
  name += ".";
  name += !type.preferredExtension.empty() ? type.preferredExtension : (video ? "mov" : "jpg");
  return name;
}

std::string phoneMediaUploadContentType(const PickedMediaType& type) {
  if (!type.mimeType.empty()) return type.mimeType;
  switch (type.kind) {
    case PickedMediaKind::video: return "video/quicktime";
    case PickedMediaKind::image: return "image/jpeg";
    case PickedMediaKind::other: break;
  }
  return "application/octet-stream";
}

std::string byteCountFileStyle(std::int64_t bytes) {
  if (bytes == 0) return "Zero KB";
  const std::string sign = bytes < 0 ? "-" : "";
  const double magnitude = std::fabs(static_cast<double>(bytes));
  if (magnitude < 1000) return sign + std::to_string(std::llabs(bytes)) + (magnitude == 1 ? " byte" : " bytes");
  struct Unit {
    double size;
    const char* name;
    int digits;
  };
  static constexpr Unit units[] = {{1e3, "KB", 0}, {1e6, "MB", 1}, {1e9, "GB", 2}, {1e12, "TB", 2}, {1e15, "PB", 2}};
  const Unit* unit = &units[0];
  for (const Unit& candidate : units) {
    if (magnitude >= candidate.size) unit = &candidate;
  }
  return sign + trimmedDecimal(magnitude / unit->size, unit->digits) + " " + unit->name;
}

std::string_view phoneMediaUploadButtonTitle(bool uploading) {
  return uploading ? "Uploading Media..." : "Upload Photos or Videos";
}

bool phoneMediaUploadPickerEnabled(bool sessionLive, bool uploading) { return sessionLive && !uploading; }

UploadedMediaCard presentUploadedMedia(const std::vector<PhoneMediaUploadResult>& results) {
  constexpr std::size_t kShown = 4;
  UploadedMediaCard card;
  for (std::size_t i = 0; i < results.size() && i < kShown; ++i) {
    const PhoneMediaUploadResult& result = results[i];
    const bool video = result.contentType.rfind("video/", 0) == 0;
    card.rows.push_back(
        {result.id, video ? "film" : "photo", result.fileName, byteCountFileStyle(result.byteLength), result.path});
  }
  if (results.size() > kShown) card.moreText = "+ " + std::to_string(results.size() - kShown) + " more";
  return card;
}

std::shared_ptr<PhoneMediaUploadPicker> PhoneMediaUploadPicker::make(Options options) {
  return std::shared_ptr<PhoneMediaUploadPicker>(new PhoneMediaUploadPicker(std::move(options)));
}

std::string PhoneMediaUploadPicker::labelTitle(std::string_view title) const {
  return std::string(isLoadingSelection() ? PhoneMediaUploadTexts::preparingTitle : title);
}

std::string PhoneMediaUploadPicker::labelSymbol(std::string_view systemImage, bool uploading) const {
  return std::string(isLoadingSelection() || uploading ? std::string_view("hourglass") : systemImage);
}

PhoneMediaUploadPicker::StatusLine PhoneMediaUploadPicker::statusLine(bool uploading) const {
  if (isLoadingSelection()) return StatusLine::preparing;
  return uploading ? StatusLine::progress : StatusLine::none;
}

void PhoneMediaUploadPicker::changed() {
  if (onChange) onChange();
}

asio::awaitable<void> PhoneMediaUploadPicker::load(std::vector<fs::path> items) {
  auto self = shared_from_this();
  if (items.empty()) co_return;
  if (items.size() > kPhoneMediaSelectionLimit) items.resize(kPhoneMediaSelectionLimit);
  ++loading_;
  errorMessage_.reset();
  changed();
  const auto batchDate = options_.now ? options_.now() : std::chrono::system_clock::now();
  const asio::any_io_executor reader = options_.reader ? options_.reader : co_await asio::this_coro::executor;
  std::vector<PhoneMediaUploadRequest> requests;
  for (std::size_t index = 0; index < items.size(); ++index) {
    ReadItem item = co_await runOn<ReadItem>(
        reader, [file = items[index], index, batchDate, typeOf = options_.typeOf, limit = options_.maxFileBytes] {
          return readItem(file, index, batchDate, typeOf, limit);
        });
    if (item.error) {
      errorMessage_ = std::string(PhoneMediaUploadTexts::readFailurePrefix) + *item.error;
      changed();
      continue;
    }
    if (item.request) requests.push_back(std::move(*item.request));
  }
  if (requests.empty()) {
    if (!errorMessage_) errorMessage_ = std::string(PhoneMediaUploadTexts::nothingRead);
    --loading_;
    changed();
    co_return;
  }
  std::vector<PhoneMediaUploadResult> results;
  if (options_.upload) results = co_await options_.upload(std::move(requests));
  if (results.empty()) {
    errorMessage_ = std::string(PhoneMediaUploadTexts::nothingSaved);
  } else if (options_.onComplete) {
    options_.onComplete(results);
  }
  --loading_;
  changed();
}

}  // namespace vantrel
