// Loading stub; filled in with the transcript area.
import QtQuick

Item {
    objectName: "codex-tool-activity-card"
    property var workspace
    property var app
}
