#pragma once
// The base of every Codex workspace area's face for QML: the model it is
// bound to and the workspace state it reads.

#include <QPointer>
#include <QUrl>
#include <optional>
#include <utility>

#include "controller/ui/AppModelBoundObject.h"
#include "controller/ui/CodexWorkspaceObject.h"

namespace vantrel {

// Holds the workspace it reads; by default its own `changed` follows the
// workspace's.
class CodexAreaObject : public AppModelBoundObject {
  Q_OBJECT
  Q_PROPERTY(vantrel::CodexWorkspaceObject* workspace READ workspace WRITE setWorkspace NOTIFY changed)

 public:
  // `watchedKeys`: the model's keys the area shows; empty, every key.
  explicit CodexAreaObject(QObject* parent = nullptr, QStringList watchedKeys = {})
      : AppModelBoundObject(parent, std::move(watchedKeys)) {}
  CodexWorkspaceObject* workspace() const { return workspace_.data(); }
  void setWorkspace(CodexWorkspaceObject* workspace);
  // Another area's view when it is built in, else empty (its Loader stays empty).
  Q_INVOKABLE QUrl viewSource(const QString& file) const;

 protected:
  CodexWorkspaceState state() const { return workspace_ ? workspace_->state() : CodexWorkspaceState{}; }
  // The model's own (a host's snapshot can be megabytes: never copied per read).
  const std::optional<CodexSnapshot>& snapshot() const;
  // After the workspace is set or its state changes.
  virtual void workspaceStateChanged() { Q_EMIT changed(); }

 private:
  QPointer<CodexWorkspaceObject> workspace_;
};

}  // namespace vantrel
