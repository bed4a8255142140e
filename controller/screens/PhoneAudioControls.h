#pragma once
// The controller audio upload panel's decisions, without Qt: the user picks
// audio files, the panel reads them (off the main actor, in pieces, refusing
// any file over the upload limit) and uploads them through the model, which
// saves them on the host and puts their paths on the host's clipboard. The
// QML view binds to what this reports and calls back in.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/model/ModelTypes.h"
#include "controller/model/RemoteActionTypes.h"
#include "core/util/Result.h"

namespace vantrel {

class VantrelAppModel;

// The MIME type the system gives a file name extension ("mp3"), or absent.
using MimeTypeLookup = std::function<std::optional<std::string>(const std::string& extension)>;

struct AudioImporterOutcome {
  std::vector<std::filesystem::path> files;
  std::optional<std::string> error;  // the file dialog's own failure
};

class PhoneAudioRecorderPanel : public std::enable_shared_from_this<PhoneAudioRecorderPanel> {
 public:
  using Completion = std::function<void(const std::vector<PhoneMediaUploadResult>&)>;
  struct Options {
    std::string title = "Controller Audio";
    bool compact = false;
    Completion onComplete;
    // Where files are read; never the main actor.
    asio::any_io_executor reader;
    MimeTypeLookup mimeTypeForExtension;
    // Reads larger than this are refused (the host's upload limit).
    std::int64_t maxFileBytes = kPhoneMediaUploadLimitBytes;
  };

  static std::shared_ptr<PhoneAudioRecorderPanel> make(std::shared_ptr<VantrelAppModel> model, Options options);

  // ---- what the view shows ----
  const std::string& title() const { return options_.title; }
  bool compact() const { return options_.compact; }
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }
  bool isAudioFileImporterPresented() const { return importerPresented_; }
  bool isUploading() const;
  double uploadProgress() const;
  // The whole panel takes input only with a live session and no upload running.
  bool isEnabled() const;
  std::string buttonTitle() const { return options_.compact ? "File" : "Upload Audio File"; }
  // The red error, else the hint (not compact), else nothing.
  std::optional<std::string> footerText() const;
  bool footerIsError() const { return errorMessage_.has_value(); }
  int rowSpacing() const { return options_.compact ? 8 : 10; }
  int padding() const { return options_.compact ? 9 : 10; }
  double fillOpacity() const { return options_.compact ? 0.12 : 0.08; }

  // ---- what the view calls ----
  void presentImporter();
  void dismissImporter();
  // The file dialog's result: reads and uploads on a task of the main actor.
  void importAudioFiles(AudioImporterOutcome outcome);
  asio::awaitable<void> runImport(AudioImporterOutcome outcome);

  // Told of every change of the panel's own state.
  std::function<void()> onChange;

  // One picked file as an upload request; blocking, so run on the reader.
  static Result<PhoneMediaUploadRequest, std::string> makeUploadRequest(const std::filesystem::path& file,
                                                                        const MimeTypeLookup& mimeTypeForExtension,
                                                                        std::int64_t maxFileBytes,
                                                                        std::chrono::system_clock::time_point now);
  // "Controller Audio yyyyMMdd-HHmmss.m4a" in local time.
  static std::string controllerAudioFileName(std::chrono::system_clock::time_point now);

 private:
  PhoneAudioRecorderPanel(std::shared_ptr<VantrelAppModel> model, Options options);
  void setError(std::optional<std::string> message);

  std::shared_ptr<VantrelAppModel> model_;
  Options options_;
  std::optional<std::string> errorMessage_;
  bool importerPresented_ = false;
};

}  // namespace vantrel
