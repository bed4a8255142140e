// Loading stub; filled in with the transcript area.
import QtQuick

Item {
    objectName: "codex-transcript-view"
    property var workspace
    property var app
}
