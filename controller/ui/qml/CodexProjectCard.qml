import QtQuick

Item {
    objectName: "codex-project-card"
    property var workspace
    property var app
}
