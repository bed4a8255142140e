// Loading stub; filled in with the composer flows.
import QtQuick

Item {
    objectName: "codex-context-card"
    property var workspace
    property var app
}
