#pragma once
// The photo and video upload picker and the card of what the Mac saved,
// without Qt. The desktop's picker is a multi-select file dialog; each
// picked file is typed by the system's MIME database and read on the
// blocking-work runtime, one after another, refused above the host's upload
// limit, and the batch goes to the upload function in one call.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/model/ModelTypes.h"
#include "controller/model/RemoteActionTypes.h"

namespace vantrel {

enum class PickedMediaKind { video, image, other };

// What the system's MIME database says of a file.
struct PickedMediaType {
  std::string mimeType;  // "" when the database has none
  PickedMediaKind kind = PickedMediaKind::other;
  std::string preferredExtension;  // without the dot; "" when none
};
using MediaTypeLookup = std::function<PickedMediaType(const std::filesystem::path&)>;

// At most this many items per selection, as the phone's picker allows.
inline constexpr std::size_t kPhoneMediaSelectionLimit = 8;

// "iPhone Video"/"iPhone Photo", the batch stamp, " <index+1>" after the
// first item, and the extension ("mov" for a video, "jpg" otherwise, when
// the type names none).
std::string phoneMediaUploadFileName(const PickedMediaType& type, std::size_t index,
                                     std::chrono::system_clock::time_point batchDate);
// The type's MIME type, else one by kind.
std::string phoneMediaUploadContentType(const PickedMediaType& type);

// The byte count in file style (decimal units): "Zero KB", "512 bytes",
// "12 KB", "1.5 MB", "2.04 GB".
std::string byteCountFileStyle(std::int64_t bytes);

namespace PhoneMediaUploadTexts {
inline constexpr std::string_view preparingTitle = "Preparing Media...";
inline constexpr std::string_view preparingLine = "Preparing selected iPhone media";
inline constexpr std::string_view progressLabel = "Phone media upload progress";
inline constexpr std::string_view readFailurePrefix = "Could not read one selected item: ";
inline constexpr std::string_view nothingRead = "No selected photo or video could be read.";
inline constexpr std::string_view nothingSaved = "The Mac did not save any selected media.";
inline constexpr std::string_view resultsTitle = "Saved on Mac";
inline constexpr std::string_view resultsSymbol = "externaldrive.badge.checkmark";
}  // namespace PhoneMediaUploadTexts

// The session controls' upload button: its title while an upload runs or
// not, its symbol, and whether it takes a pick (live session, no upload).
std::string_view phoneMediaUploadButtonTitle(bool uploading);
inline constexpr std::string_view kPhoneMediaUploadButtonSymbol = "photo.badge.plus";
bool phoneMediaUploadPickerEnabled(bool sessionLive, bool uploading);

// One row of the results card.
struct UploadedMediaRow {
  std::string id;
  std::string symbol;
  std::string fileName;
  std::string sizeText;
  std::string path;
  friend bool operator==(const UploadedMediaRow&, const UploadedMediaRow&) = default;
};
struct UploadedMediaCard {
  std::vector<UploadedMediaRow> rows;   // the first four
  std::optional<std::string> moreText;  // "+ 1 more"
  friend bool operator==(const UploadedMediaCard&, const UploadedMediaCard&) = default;
};
UploadedMediaCard presentUploadedMedia(const std::vector<PhoneMediaUploadResult>& results);

class PhoneMediaUploadPicker : public std::enable_shared_from_this<PhoneMediaUploadPicker> {
 public:
  using Upload =
      std::function<asio::awaitable<std::vector<PhoneMediaUploadResult>>(std::vector<PhoneMediaUploadRequest>)>;
  using Completion = std::function<void(const std::vector<PhoneMediaUploadResult>&)>;
  struct Options {
    Upload upload;
    Completion onComplete;
    // Where files are typed and read; absent: where the load task runs.
    asio::any_io_executor reader;
    MediaTypeLookup typeOf;
    std::int64_t maxFileBytes = kPhoneMediaUploadLimitBytes;
    std::function<std::chrono::system_clock::time_point()> now;
  };
  static std::shared_ptr<PhoneMediaUploadPicker> make(Options options);

  // ---- what the view shows ----
  bool isLoadingSelection() const { return loading_ > 0; }
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }
  std::string labelTitle(std::string_view title) const;
  std::string labelSymbol(std::string_view systemImage, bool uploading) const;
  enum class StatusLine { none, preparing, progress };
  StatusLine statusLine(bool uploading) const;

  // The load task of one selection (the first eight items): run it on the
  // main actor; it types, reads and uploads, then reports.
  asio::awaitable<void> load(std::vector<std::filesystem::path> items);

  // Told of every change of the picker's own state.
  std::function<void()> onChange;

 private:
  explicit PhoneMediaUploadPicker(Options options) : options_(std::move(options)) {}
  void changed();

  Options options_;
  int loading_ = 0;
  std::optional<std::string> errorMessage_;
};

}  // namespace vantrel
