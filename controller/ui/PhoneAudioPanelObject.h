#pragma once
// The thin QObject face of the audio upload panel for its QML view: the
// presenter's state as properties, re-announced with the model's changes,
// and the file dialog's outcome handed back. No decisions here.

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>
#include <string>

namespace vantrel {

class AppModelObject;
class PhoneAudioRecorderPanel;

// The MIME type the system's shared database gives a file name extension.
std::optional<std::string> systemMimeTypeForExtension(const std::string& extension);

class PhoneAudioPanelObject : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(bool compact READ compact CONSTANT)
  Q_PROPERTY(bool uploading READ uploading NOTIFY changed)
  Q_PROPERTY(double progress READ progress NOTIFY changed)
  Q_PROPERTY(bool panelEnabled READ panelEnabled NOTIFY changed)
  Q_PROPERTY(QString buttonTitle READ buttonTitle CONSTANT)
  Q_PROPERTY(QString footerText READ footerText NOTIFY changed)
  Q_PROPERTY(bool footerIsError READ footerIsError NOTIFY changed)
  Q_PROPERTY(int rowSpacing READ rowSpacing CONSTANT)
  Q_PROPERTY(int padding READ padding CONSTANT)
  Q_PROPERTY(double fillOpacity READ fillOpacity CONSTANT)
  Q_PROPERTY(bool importerPresented READ importerPresented NOTIFY changed)

 public:
  PhoneAudioPanelObject(std::shared_ptr<PhoneAudioRecorderPanel> panel, AppModelObject& model,
                        QObject* parent = nullptr);
  ~PhoneAudioPanelObject() override;

  QString title() const;
  bool compact() const;
  bool uploading() const;
  double progress() const;
  bool panelEnabled() const;
  QString buttonTitle() const;
  QString footerText() const;
  bool footerIsError() const;
  int rowSpacing() const;
  int padding() const;
  double fillOpacity() const;
  bool importerPresented() const;

  Q_INVOKABLE void presentImporter();
  Q_INVOKABLE void importerAccepted(const QList<QUrl>& files);
  Q_INVOKABLE void importerFailed(const QString& message);
  Q_INVOKABLE void importerDismissed();

 Q_SIGNALS:
  void changed();

 private:
  std::shared_ptr<PhoneAudioRecorderPanel> panel_;
};

}  // namespace vantrel
