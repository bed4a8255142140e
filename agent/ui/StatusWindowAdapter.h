#pragma once
// The status window's model as QML reads it: each label and button as an
// object of its own, the panels' visibility and the readiness accent; a
// button press comes back through `act`.

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace vantrel {

struct StatusWindowModel;
enum class StatusColor;

// A colour of the status window's palette as QML reads it.
QString statusPaletteColor(StatusColor color);

// One label or button. A changed model notifies only the entries that
// changed, so the window re-evaluates and re-lays out just their items.
class StatusWindowEntry final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString text READ text NOTIFY changed)
  Q_PROPERTY(QString color READ color NOTIFY changed)
  Q_PROPERTY(bool hidden READ hidden NOTIFY changed)
  Q_PROPERTY(bool enabled READ enabled NOTIFY changed)

 public:
  using QObject::QObject;

  QString text() const { return text_; }
  QString color() const { return color_; }
  bool hidden() const { return hidden_; }
  bool enabled() const { return enabled_; }

  // Notifies only when something differs.
  void set(QString text, QString color, bool hidden, bool enabled);

 Q_SIGNALS:
  void changed();

 private:
  QString text_;
  QString color_;
  bool hidden_ = true;
  bool enabled_ = false;
};

class StatusWindowAdapter final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool permissionSetupVisible READ permissionSetupVisible NOTIFY changed)
  Q_PROPERTY(bool appContentVisible READ appContentVisible NOTIFY changed)
  Q_PROPERTY(QString accent READ accent NOTIFY changed)

 public:
  explicit StatusWindowAdapter(QObject* parent = nullptr);
  ~StatusWindowAdapter() override;

  void setModel(const StatusWindowModel& model);

  // The label by its field name and the button by its action's selector;
  // a name the model lacks shows nothing.
  Q_INVOKABLE vantrel::StatusWindowEntry* label(const QString& name);
  Q_INVOKABLE vantrel::StatusWindowEntry* button(const QString& action);

  bool permissionSetupVisible() const;
  bool appContentVisible() const;
  QString accent() const;

  Q_INVOKABLE void act(const QString& action);
  std::function<void(std::string_view action)> onAction;

 Q_SIGNALS:
  // Once per model that differs from the one before.
  void changed();

 private:
  using Entries = std::map<std::string, StatusWindowEntry*, std::less<>>;
  StatusWindowEntry* entry(Entries& entries, std::string name);
  void showLabel(const std::string& name, StatusWindowEntry& entry) const;
  void showButton(const std::string& action, StatusWindowEntry& entry) const;

  // The model last shown; the entries and properties follow it.
  std::unique_ptr<StatusWindowModel> model_;
  // Children of this object, one per name the window or a model named: the
  // window's fixed set.
  Entries labels_;
  Entries buttons_;
};

}  // namespace vantrel
