// A Mac found on this Wi-Fi: its name, address or set-up need, and status.
import QtQuick
import QtQuick.Layouts

RowLayout {
    id: mac
    // The presenter's row.
    property var row: ({})

    objectName: "local-network-mac-row"
    spacing: 12
    Accessible.name: row.rowLabel || ""

    SymbolIcon {
        Layout.preferredWidth: 28
        symbol: mac.row.systemImage || ""
        size: 20
        color: VantrelStyle[mac.row.colour || "secondaryText"]
    }
    ColumnLayout {
        Layout.fillWidth: true
        Layout.topMargin: 4
        Layout.bottomMargin: 4
        spacing: 2
        Text {
            objectName: "local-mac-name"
            Layout.fillWidth: true
            text: mac.row.name || ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: VantrelStyle.semibold17
            color: VantrelStyle.primaryText
        }
        Text {
            objectName: "local-mac-detail"
            Layout.fillWidth: true
            text: mac.row.detail || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: VantrelStyle.callout
            color: VantrelStyle.secondaryText
        }
        Text {
            objectName: "local-mac-update"
            visible: text.length > 0
            text: mac.row.updateLine || ""
            textFormat: Text.PlainText
            font: VantrelStyle.caption
            color: VantrelStyle.orange
        }
        Text {
            objectName: "local-mac-permissions"
            visible: text.length > 0
            text: mac.row.permissionsLine || ""
            textFormat: Text.PlainText
            font: VantrelStyle.caption
            color: VantrelStyle.orange
        }
    }
    Text {
        objectName: "local-mac-status"
        text: mac.row.statusWord || ""
        textFormat: Text.PlainText
        font: VantrelStyle.captionSemibold
        color: VantrelStyle[mac.row.colour || "secondaryText"]
    }
}
