#include "controller/ui/CodexAreaObject.h"

#include "controller/model/VantrelAppModel.h"
#include "controller/ui/ControllerQml.h"

namespace vantrel {

void CodexAreaObject::setWorkspace(CodexWorkspaceObject* workspace) {
  if (workspace == workspace_) return;
  if (workspace_) disconnect(workspace_, nullptr, this, nullptr);
  workspace_ = workspace;
  if (workspace_) connect(workspace_, &CodexWorkspaceObject::stateChanged, this, [this] { workspaceStateChanged(); });
  workspaceStateChanged();
}

QUrl CodexAreaObject::viewSource(const QString& file) const { return QUrl(controllerViewSource(file)); }

const std::optional<CodexSnapshot>& CodexAreaObject::snapshot() const {
  static const std::optional<CodexSnapshot> none;
  if (!app()) return none;
  return app()->model().codex().codexSnapshot.peek();
}

}  // namespace vantrel
