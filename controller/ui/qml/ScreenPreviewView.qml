// The inline preview of the live session's screen: the latest fallback frame
// letterboxed on black with its size and weight along the top, or a waiting
// sign; a touch or drag on it becomes pointer commands by the pointer and
// click modes, and the click-mode rail floats at its trailing edge.
import QtQuick
import Vantrel.Controller

Item {
    id: view
    objectName: "screen-preview-view"
    property var model: null
    property alias trackpadMouseDragActive: preview.trackpadMouseDragActive
    property alias trackpadMouseDragLastTranslation: preview.trackpadMouseDragLastTranslation
    property alias directMouseDragActive: preview.directMouseDragActive

    // Above the picture, a band of this height for its size and weight;
    // none: they float along the picture's top.
    property real captionBand: 0

    implicitHeight: 0
    clip: true

    ScreenPreview {
        id: preview
        app: view.model ? view.model : null
        viewWidth: stage.width
        viewHeight: stage.height
    }

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    // The picture and what a touch on it means share one frame.
    Item {
        id: stage
        anchors.fill: parent
        anchors.topMargin: view.captionBand

        ScreenPreviewPicture {
            objectName: "screen-preview-picture"
            preview: preview
            visible: preview.hasPicture
            x: preview.pictureRect.x
            y: preview.pictureRect.y
            width: preview.pictureRect.width
            height: preview.pictureRect.height
        }
    }

    Item {
        objectName: "screen-preview-caption"
        visible: preview.hasPicture
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.topMargin: view.captionBand > 0 ? Math.max(0, (view.captionBand - height) / 2) : 8
        height: sizeText.implicitHeight
        Text {
            id: sizeText
            objectName: "screen-preview-display-size"
            anchors.left: parent.left
            text: preview.displaySizeText
            textFormat: Text.PlainText
            font: VantrelStyle.caption
            color: Qt.rgba(1, 1, 1, 0.8)
        }
        Text {
            objectName: "screen-preview-byte-size"
            anchors.right: parent.right
            text: preview.byteSizeText
            textFormat: Text.PlainText
            font: VantrelStyle.caption
            color: Qt.rgba(1, 1, 1, 0.8)
        }
    }

    Column {
        objectName: "screen-preview-waiting"
        visible: !preview.hasPicture && preview.sessionEndText === ""
        anchors.centerIn: parent
        spacing: 8
        SymbolIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: "display"
            size: 28
            color: Qt.rgba(1, 1, 1, 0.75)
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: preview.waitingText
            textFormat: Text.PlainText
            font: VantrelStyle.callout
            color: Qt.rgba(1, 1, 1, 0.75)
        }
    }

    // A session the host ended is said so, instead of waiting for a picture
    // that will not come.
    Column {
        objectName: "screen-preview-ended"
        visible: !preview.hasPicture && preview.sessionEndText !== ""
        anchors.centerIn: parent
        width: Math.max(0, parent.width - 72)
        spacing: 8
        SymbolIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: "xmark.circle"
            size: 28
            color: Qt.rgba(1, 1, 1, 0.75)
        }
        Text {
            objectName: "screen-preview-ended-text"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: preview.sessionEndText
            textFormat: Text.PlainText
            font: VantrelStyle.callout
            color: Qt.rgba(1, 1, 1, 0.85)
        }
    }

    // A drag from touch-down over the whole picture frame; the rail above it
    // keeps its own taps.
    Item {
        anchors.fill: stage
        MouseArea {
            id: touch
            objectName: "screen-preview-touch"
            anchors.fill: parent
            property real startX: 0
            property real startY: 0
            onPressed: mouse => { startX = mouse.x; startY = mouse.y }
            onPositionChanged: mouse => preview.dragChanged(startX, startY, mouse.x, mouse.y)
            onReleased: mouse => preview.dragEnded(startX, startY, mouse.x, mouse.y)
            onCanceled: preview.disappeared()
        }

        PreviewClickModeRailView {
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            model: view.model
        }
    }

    Component.onDestruction: preview.disappeared()
}
