#include "controller/ui/PhoneAudioPanelObject.h"

#include <QMimeDatabase>

#include "controller/screens/PhoneAudioControls.h"
#include "controller/ui/AppModelObject.h"

namespace vantrel {

std::optional<std::string> systemMimeTypeForExtension(const std::string& extension) {
  const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("a.") + QString::fromStdString(extension),
                                                         QMimeDatabase::MatchExtension);
  // The database's catch-all says it knows nothing about the extension.
  if (!type.isValid() || type.isDefault()) return std::nullopt;
  return type.name().toStdString();
}

PhoneAudioPanelObject::PhoneAudioPanelObject(std::shared_ptr<PhoneAudioRecorderPanel> panel, AppModelObject& model,
                                             QObject* parent)
    : QObject(parent), panel_(std::move(panel)) {
  panel_->onChange = [this] { Q_EMIT changed(); };
  QObject::connect(&model, &AppModelObject::changed, this, &PhoneAudioPanelObject::changed);
}

PhoneAudioPanelObject::~PhoneAudioPanelObject() { panel_->onChange = nullptr; }

QString PhoneAudioPanelObject::title() const { return QString::fromStdString(panel_->title()); }
bool PhoneAudioPanelObject::compact() const { return panel_->compact(); }
bool PhoneAudioPanelObject::uploading() const { return panel_->isUploading(); }
double PhoneAudioPanelObject::progress() const { return panel_->uploadProgress(); }
bool PhoneAudioPanelObject::panelEnabled() const { return panel_->isEnabled(); }
QString PhoneAudioPanelObject::buttonTitle() const { return QString::fromStdString(panel_->buttonTitle()); }
QString PhoneAudioPanelObject::footerText() const {
  return QString::fromStdString(panel_->footerText().value_or(std::string()));
}
bool PhoneAudioPanelObject::footerIsError() const { return panel_->footerIsError(); }
int PhoneAudioPanelObject::rowSpacing() const { return panel_->rowSpacing(); }
int PhoneAudioPanelObject::padding() const { return panel_->padding(); }
double PhoneAudioPanelObject::fillOpacity() const { return panel_->fillOpacity(); }
bool PhoneAudioPanelObject::importerPresented() const { return panel_->isAudioFileImporterPresented(); }

void PhoneAudioPanelObject::presentImporter() { panel_->presentImporter(); }

void PhoneAudioPanelObject::importerAccepted(const QList<QUrl>& files) {
  AudioImporterOutcome outcome;
  for (const QUrl& url : files) outcome.files.emplace_back(url.toLocalFile().toStdString());
  panel_->importAudioFiles(std::move(outcome));
}

void PhoneAudioPanelObject::importerFailed(const QString& message) {
  panel_->importAudioFiles({{}, message.toStdString()});
}

void PhoneAudioPanelObject::importerDismissed() { panel_->dismissImporter(); }

}  // namespace vantrel
