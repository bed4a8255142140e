import QtQuick

Item {
    objectName: "codex-pinned-conversations"
    property var workspace
    property var app
}
