// Filled in by the workspace's shell.
import QtQuick

Item {
    objectName: "codex-status-tiles"
    property var workspace
    property var app
}
