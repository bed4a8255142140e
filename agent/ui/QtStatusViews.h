#pragma once
// The status window and the private-mesh set-up window on Qt. Both only draw
// what their presenters decided; the status window's buttons go back to the
// status menu controller by their action's selector.
//
// Include only from async code (pulls in asio's coroutine types).

#include <QImage>
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agent/status/StatusServices.h"

class QQuickView;

namespace vantrel {

// The route code as a QR image (black on white, 4-module quiet zone), each
// module `scale` pixels; a null image when the text cannot be encoded.
QImage routeCodeImage(const std::string& text, int scale);

class QtStatusWindowView final : public QObject, public StatusWindowView {
 public:
  explicit QtStatusWindowView(QObject* parent = nullptr);
  ~QtStatusWindowView() override;

  void show(const StatusWindowModel& model) override;
  void present() override;
  bool isVisible() const override;

  std::function<void(std::string_view action)> onAction;
  // Null until first presented.
  QQuickView* quickView();
  // The buttons shown in the window's visible part, one a line:
  // "button <action>: <x> <y>", their centres in window coordinates; empty
  // while the window does not show.
  std::string describeButtons() const;

 private:
  struct Widgets;
  std::unique_ptr<Widgets> widgets_;
};

class QtPrivateMeshSetupView final : public QObject, public PrivateMeshSetupView {
  Q_OBJECT

 public:
  explicit QtPrivateMeshSetupView(QObject* parent = nullptr);
  ~QtPrivateMeshSetupView() override;

  void show(const PrivateMeshSetupPresentation& presentation) override;
  // Null until first shown.
  QQuickView* quickView();

  // A button pressed, by its action's selector.
  Q_INVOKABLE void perform(const QString& action);
  std::function<void(std::string_view action)> onAction;
  // The open window's buttons, one "button <title>: <x> <y>" line each
  // with its centre in window coordinates; empty without a visible window.
  std::string describe() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace vantrel
