// A nearby Mac this account cannot vouch for, and why.
import QtQuick
import QtQuick.Layouts

RowLayout {
    id: mac
    // The presenter's row.
    property var row: ({})

    objectName: "hidden-local-device-row"
    spacing: 12
    Accessible.name: row.accessibilityLabel || ""

    SymbolIcon {
        Layout.alignment: Qt.AlignTop
        Layout.preferredWidth: 28
        symbol: "wifi.exclamationmark"
        size: 20
        color: VantrelStyle.orange
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 3
        Text {
            objectName: "hidden-mac-name"
            Layout.fillWidth: true
            text: mac.row.name || ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: VantrelStyle.semibold17
            color: VantrelStyle.primaryText
        }
        Text {
            objectName: "hidden-mac-message"
            Layout.fillWidth: true
            text: mac.row.message || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: VantrelStyle.caption
            color: VantrelStyle.orange
        }
    }
    Text {
        Layout.alignment: Qt.AlignTop
        text: "blocked"
        textFormat: Text.PlainText
        font: VantrelStyle.captionSemibold
        color: VantrelStyle.orange
    }
}
