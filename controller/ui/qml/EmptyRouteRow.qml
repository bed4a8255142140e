// The placeholder row of a route group without computers.
import QtQuick
import QtQuick.Layouts

RowLayout {
    id: row
    property string systemImage
    property string title

    objectName: "empty-route-row"
    spacing: 10

    SymbolIcon {
        Layout.preferredWidth: 24
        symbol: row.systemImage
        size: 18
        color: VantrelStyle.secondaryText
    }
    Text {
        objectName: "empty-route-title"
        Layout.fillWidth: true
        Layout.topMargin: 4
        Layout.bottomMargin: 4
        text: row.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: VantrelStyle.callout
        color: VantrelStyle.secondaryText
    }
}
