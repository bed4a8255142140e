// Loading stub; filled in with the transcript area.
import QtQuick

Item {
    objectName: "codex-command-event-bubble"
    property var workspace
    property var app
}
