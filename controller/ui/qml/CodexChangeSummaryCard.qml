// Loading stub; filled in with the transcript area.
import QtQuick

Item {
    objectName: "codex-change-summary-card"
    property var workspace
    property var app
}
