// The inline preview of the live session's screen.
// A place held for the view that fills it; it keeps the view's inputs.
import QtQuick

Item {
    objectName: "screen-preview-view"
    property var model
    property bool trackpadMouseDragActive: false
    property size trackpadMouseDragLastTranslation: Qt.size(0, 0)
    property bool directMouseDragActive: false

    implicitHeight: 0
}
