// Filled in by the workspace's shell.
import QtQuick

Item {
    objectName: "codex-actions-panel"
    property var workspace
    property var app
    property bool landscape: false
}
