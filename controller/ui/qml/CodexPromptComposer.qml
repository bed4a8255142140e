// Loading stub; filled in with the composer flows.
import QtQuick

Item {
    objectName: "codex-prompt-composer"
    property var workspace
    property var app
    property bool landscape: false
}
