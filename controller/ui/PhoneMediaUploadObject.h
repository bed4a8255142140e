#pragma once
// The photo and video upload section's face for QML
// ("PhoneMediaUploadModel"): the picker's button, status and error line, the
// upload's progress and the card of what the Mac saved. The file dialog's
// picks come back through `picked`; files are typed by the system's MIME
// database and read on the model's blocking-work runtime.

#include <QList>
#include <QUrl>
#include <filesystem>
#include <memory>

#include "controller/screens/PhoneMediaUploadPresenter.h"
#include "controller/ui/DeviceSectionObject.h"
#include "controller/ui/KeyedListModel.h"

namespace vantrel {

// What the system's MIME database makes of a file (its name and contents).
PickedMediaType systemMediaType(const std::filesystem::path& file);
// Picker options whose uploads go through `model` (saved paths also reach
// the Mac's clipboard), read on its blocking runtime with the system's types.
PhoneMediaUploadPicker::Options modelMediaPickerOptions(VantrelAppModel& model);

class PhoneMediaUploadObject : public DeviceSectionObject {
  Q_OBJECT
  Q_PROPERTY(bool pickerEnabled READ pickerEnabled NOTIFY changed)
  Q_PROPERTY(QString labelTitle READ labelTitle NOTIFY changed)
  Q_PROPERTY(QString labelSymbol READ labelSymbol NOTIFY changed)
  Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
  Q_PROPERTY(QString preparingLine READ preparingLine CONSTANT)
  Q_PROPERTY(QString progressLabel READ progressLabel CONSTANT)
  Q_PROPERTY(bool uploading READ uploading NOTIFY changed)
  Q_PROPERTY(double progress READ progress NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(int selectionLimit READ selectionLimit CONSTANT)
  Q_PROPERTY(QString resultsTitle READ resultsTitle CONSTANT)
  Q_PROPERTY(QString resultsSymbol READ resultsSymbol CONSTANT)
  // Keyed by id: id, symbol, fileName, sizeText and path.
  Q_PROPERTY(vantrel::KeyedListModel* results READ results CONSTANT)
  Q_PROPERTY(QString moreText READ moreText NOTIFY changed)

 public:
  explicit PhoneMediaUploadObject(QObject* parent = nullptr);
  ~PhoneMediaUploadObject() override;

  // Live session and no upload running.
  bool pickerEnabled() const;
  QString labelTitle() const;
  QString labelSymbol() const;
  // "none", "preparing" or "progress".
  QString statusLine() const;
  QString preparingLine() const;
  QString progressLabel() const;
  bool uploading() const;
  double progress() const;
  QString errorText() const;
  int selectionLimit() const;
  QString resultsTitle() const;
  QString resultsSymbol() const;
  // Maps: id, symbol, fileName, sizeText, path; empty: no card.
  KeyedListModel* results() { return &results_; }
  QString moreText() const;

  // The file dialog's selection, in its order.
  Q_INVOKABLE void picked(const QList<QUrl>& files);

 protected:
  void modelAttached() override;
  bool recompute() override;

 private:
  struct State {
    bool pickerEnabled = false;
    std::string labelTitle;
    std::string labelSymbol;
    PhoneMediaUploadPicker::StatusLine statusLine = PhoneMediaUploadPicker::StatusLine::none;
    bool uploading = false;
    double progress = 0;
    std::string errorText;
    UploadedMediaCard card;
    friend bool operator==(const State&, const State&) = default;
  };
  std::shared_ptr<PhoneMediaUploadPicker> picker_;
  State state_;
  KeyedListModel results_;
};

}  // namespace vantrel
