// The Codex workspace of a Codex app profile; `close` dismisses it.
// Every area of the screen is handed `workspace` (the state and the
// operations) and `app` (the model's face).
import QtQuick
import Vantrel.Controller 1.0

Rectangle {
    id: view
    objectName: "codex-workspace-view"
    property var model
    property var profile
    property var close: function() {}

    readonly property color panel: Qt.rgba(0.065, 0.07, 0.078, 1)
    readonly property color panelStrong: Qt.rgba(0.095, 0.103, 0.116, 1)
    readonly property color codexAccent: Qt.rgba(0.2, 0.86, 0.92, 1)
    readonly property string chatBottomAnchor: "codex-chat-bottom"

    color: Qt.rgba(0.025, 0.028, 0.032, 1)

    CodexWorkspace {
        id: workspace
        app: view.model ? view.model : null
    }
}
