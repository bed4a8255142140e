// A small capsule label with a glyph.
import QtQuick

Rectangle {
    id: pill
    property string icon
    property string label

    implicitWidth: content.implicitWidth + 20
    implicitHeight: content.implicitHeight + 14
    radius: height / 2
    color: Qt.rgba(1, 1, 1, 0.06)

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 6
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            symbol: pill.icon
            color: VantrelStyle.secondaryText
            size: VantrelStyle.captionSemibold.pixelSize
        }
        Text {
            objectName: "account-pill-label"
            anchors.verticalCenter: parent.verticalCenter
            text: pill.label
            textFormat: Text.PlainText
            font: VantrelStyle.captionSemibold
            color: VantrelStyle.secondaryText
        }
    }
}
