// Filled in by the workspace's shell.
import QtQuick

Item {
    objectName: "codex-chat-tab"
    property var workspace
    property var app
    property bool landscape: false
}
