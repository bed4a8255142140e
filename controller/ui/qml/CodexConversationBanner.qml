// Loading stub; filled in with the composer flows.
import QtQuick

Item {
    objectName: "codex-new-project-session-banner"
    property var workspace
    property var app
}
