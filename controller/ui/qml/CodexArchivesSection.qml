import QtQuick

Item {
    objectName: "codex-archives-section"
    property var workspace
    property var app
}
