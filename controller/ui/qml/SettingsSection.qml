// A titled card of settings rows; the rows sit edge to edge and bring their
// own padding.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: section
    property string title
    default property alias content: body.data

    spacing: 9

    Text {
        objectName: "settings-section-title"
        Layout.leftMargin: 6
        text: section.title.toUpperCase()
        textFormat: Text.PlainText
        font: VantrelStyle.captionSemibold
        color: VantrelStyle.secondaryText
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: body.implicitHeight + 28
        implicitWidth: body.implicitWidth + 28
        radius: 16
        color: Qt.rgba(1, 1, 1, 0.06)
        border.color: Qt.rgba(1, 1, 1, 0.08)
        border.width: 1

        ColumnLayout {
            id: body
            anchors.fill: parent
            anchors.margins: 14
            spacing: 0
        }
    }
}
