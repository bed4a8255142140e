// The placeholder line of an empty launcher list.
import QtQuick
import QtQuick.Layouts

RowLayout {
    objectName: "empty-launcher-row"
    property string systemImage
    property string title

    spacing: 10
    Layout.topMargin: 6
    Layout.bottomMargin: 6
    SymbolIcon {
        Layout.preferredWidth: 22
        symbol: parent.systemImage
        size: 16
        color: VantrelStyle.secondaryText
    }
    Text {
        objectName: "empty-launcher-row-title"
        Layout.fillWidth: true
        text: parent.title
        textFormat: Text.PlainText
        font: VantrelStyle.callout
        color: VantrelStyle.secondaryText
        wrapMode: Text.Wrap
    }
}
