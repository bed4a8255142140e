import QtQuick

Item {
    objectName: "codex-projects-panel"
    property var workspace
    property var app
}
