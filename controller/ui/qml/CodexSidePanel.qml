// Filled in by the workspace's shell.
import QtQuick

Item {
    objectName: "codex-side-panel"
    property var workspace
    property var app
}
