// Loading stub; filled in with the composer flows.
import QtQuick

Item {
    objectName: "codex-prompt-starters"
    property var workspace
    property var app
}
