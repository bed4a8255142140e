// The heading of one application's windows.
import QtQuick
import QtQuick.Layouts

RowLayout {
    objectName: "launcher-group-header"
    property string title
    property string subtitle

    spacing: 8
    Layout.topMargin: 5
    Layout.bottomMargin: 1
    Text {
        text: parent.title
        textFormat: Text.PlainText
        font: VantrelStyle.semibold14
        color: VantrelStyle.primaryText
    }
    Text {
        visible: parent.subtitle !== ""
        text: parent.subtitle
        textFormat: Text.PlainText
        font: VantrelStyle.caption
        color: VantrelStyle.secondaryText
    }
    Item { Layout.fillWidth: true }
}
