// A row's preview: title, optional subtitle and detail on a faint card.
import QtQuick
import QtQuick.Layouts

Rectangle {
    id: card
    objectName: "launcher-preview-card"
    property string title
    property string subtitle
    property string detail

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 18
    radius: 8
    color: Qt.rgba(0.922, 0.922, 0.961, 0.1)
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 9
        spacing: 3
        Text {
            Layout.fillWidth: true
            text: card.title
            textFormat: Text.PlainText
            font: VantrelStyle.captionSemibold
            color: VantrelStyle.primaryText
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
        }
        Text {
            Layout.fillWidth: true
            visible: card.subtitle !== ""
            text: card.subtitle
            textFormat: Text.PlainText
            font: VantrelStyle.caption2
            color: VantrelStyle.secondaryText
            elide: Text.ElideRight
        }
        Text {
            objectName: "launcher-preview-detail"
            Layout.fillWidth: true
            text: card.detail
            textFormat: Text.PlainText
            font: VantrelStyle.caption2
            color: VantrelStyle.secondaryText
            maximumLineCount: 2
            wrapMode: Text.WrapAnywhere
            elide: Text.ElideRight
        }
    }
}
