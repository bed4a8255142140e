#include "controller/ui/PhoneMediaUploadObject.h"

#include <QMimeDatabase>
#include <QVariantMap>
#include <asio/io_context.hpp>

#include "controller/model/VantrelAppModel.h"
#include "core/concurrency/OwnedTask.h"

namespace vantrel {

namespace {

bool isOrInherits(const QMimeType& type, QLatin1String prefix) {
  if (type.name().startsWith(prefix)) return true;
  for (const QString& parent : type.allAncestors()) {
    if (parent.startsWith(prefix)) return true;
  }
  return false;
}

}  // namespace

PhoneMediaUploadPicker::Options modelMediaPickerOptions(VantrelAppModel& model) {
  std::weak_ptr<VantrelAppModel> weak = model.shared_from_this();
  PhoneMediaUploadPicker::Options options;
  // Saved paths also go to the Mac's clipboard.
  options.upload =
      [weak](std::vector<PhoneMediaUploadRequest> requests) -> asio::awaitable<std::vector<PhoneMediaUploadResult>> {
    auto model = weak.lock();
    if (!model) co_return std::vector<PhoneMediaUploadResult>{};
    co_return co_await model->uploadPhoneMedia(std::move(requests), true);
  };
  if (asio::io_context* blocking = model.blockingRuntime()) options.reader = blocking->get_executor();
  options.typeOf = systemMediaType;
  return options;
}

PickedMediaType systemMediaType(const std::filesystem::path& file) {
  // By name and contents: a photo without its extension is still a photo.
  const QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromStdString(file.string()));
  PickedMediaType out;
  if (!type.isValid() || type.isDefault()) return out;
  out.mimeType = type.name().toStdString();
  out.preferredExtension = type.preferredSuffix().toStdString();
  if (isOrInherits(type, QLatin1String("video/"))) {
    out.kind = PickedMediaKind::video;
  } else if (isOrInherits(type, QLatin1String("image/"))) {
    out.kind = PickedMediaKind::image;
  }
  return out;
}

PhoneMediaUploadObject::PhoneMediaUploadObject(QObject* parent)
    : DeviceSectionObject(parent),
      results_({QStringLiteral("id"), QStringLiteral("symbol"), QStringLiteral("fileName"), QStringLiteral("sizeText"),
                QStringLiteral("path")}) {}

PhoneMediaUploadObject::~PhoneMediaUploadObject() {
  if (picker_) picker_->onChange = nullptr;
}

void PhoneMediaUploadObject::modelAttached() {
  if (picker_) picker_->onChange = nullptr;
  picker_.reset();
  VantrelAppModel* m = model();
  if (!m) return;
  picker_ = PhoneMediaUploadPicker::make(modelMediaPickerOptions(*m));
  picker_->onChange = [this] {
    if (recompute()) Q_EMIT changed();
  };
}

bool PhoneMediaUploadObject::recompute() {
  State next;
  const VantrelAppModel* m = model();
  next.uploading = m && m->phoneMedia().isPhoneMediaUploading.peek();
  next.progress = m ? m->phoneMedia().phoneMediaUploadProgress.peek() : 0.0;
  next.pickerEnabled = m && phoneMediaUploadPickerEnabled(m->isSessionLive(), next.uploading);
  const std::string_view title = phoneMediaUploadButtonTitle(next.uploading);
  next.labelTitle = picker_ ? picker_->labelTitle(title) : std::string(title);
  next.labelSymbol = picker_ ? picker_->labelSymbol(kPhoneMediaUploadButtonSymbol, next.uploading)
                             : std::string(kPhoneMediaUploadButtonSymbol);
  if (picker_) {
    next.statusLine = picker_->statusLine(next.uploading);
    next.errorText = picker_->errorMessage().value_or("");
  }
  if (m) next.card = presentUploadedMedia(m->phoneMedia().lastPhoneMediaUploadResults.peek());
  if (next == state_) return false;
  state_ = std::move(next);
  std::vector<KeyedListModel::Row> rows;
  for (const auto& row : state_.card.rows) {
    rows.push_back({screenText(row.id),
                    {{QStringLiteral("id"), screenText(row.id)},
                     {QStringLiteral("symbol"), screenText(row.symbol)},
                     {QStringLiteral("fileName"), screenText(row.fileName)},
                     {QStringLiteral("sizeText"), screenText(row.sizeText)},
                     {QStringLiteral("path"), screenText(row.path)}}});
  }
  results_.setRows(std::move(rows));
  return true;
}

bool PhoneMediaUploadObject::pickerEnabled() const { return state_.pickerEnabled; }
QString PhoneMediaUploadObject::labelTitle() const { return screenText(state_.labelTitle); }
QString PhoneMediaUploadObject::labelSymbol() const { return screenText(state_.labelSymbol); }

QString PhoneMediaUploadObject::statusLine() const {
  switch (state_.statusLine) {
    case PhoneMediaUploadPicker::StatusLine::preparing: return QStringLiteral("preparing");
    case PhoneMediaUploadPicker::StatusLine::progress: return QStringLiteral("progress");
    case PhoneMediaUploadPicker::StatusLine::none: break;
  }
  return QStringLiteral("none");
}

QString PhoneMediaUploadObject::preparingLine() const { return screenText(PhoneMediaUploadTexts::preparingLine); }
QString PhoneMediaUploadObject::progressLabel() const { return screenText(PhoneMediaUploadTexts::progressLabel); }
bool PhoneMediaUploadObject::uploading() const { return state_.uploading; }
double PhoneMediaUploadObject::progress() const { return state_.progress; }
QString PhoneMediaUploadObject::errorText() const { return screenText(state_.errorText); }
int PhoneMediaUploadObject::selectionLimit() const { return static_cast<int>(kPhoneMediaSelectionLimit); }
QString PhoneMediaUploadObject::resultsTitle() const { return screenText(PhoneMediaUploadTexts::resultsTitle); }
QString PhoneMediaUploadObject::resultsSymbol() const { return screenText(PhoneMediaUploadTexts::resultsSymbol); }

QString PhoneMediaUploadObject::moreText() const { return screenText(state_.card.moreText.value_or("")); }

void PhoneMediaUploadObject::picked(const QList<QUrl>& files) {
  VantrelAppModel* m = model();
  if (!m || !picker_ || files.isEmpty()) return;
  std::vector<std::filesystem::path> items;
  for (const QUrl& url : files) items.emplace_back(url.toLocalFile().toStdString());
  m->spawn(ownedTask(picker_, &PhoneMediaUploadPicker::load, std::move(items)));
}

}  // namespace vantrel
