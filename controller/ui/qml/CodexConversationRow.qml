import QtQuick

Item {
    objectName: "codex-conversation-row"
    property var workspace
    property var app
}
