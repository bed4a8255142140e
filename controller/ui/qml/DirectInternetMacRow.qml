// A saved route to a Mac: its name, address or set-up need, and its badge.
import QtQuick
import QtQuick.Layouts

RowLayout {
    id: route
    // The presenter's row.
    property var row: ({})

    objectName: "direct-internet-mac-row"
    spacing: 12

    SymbolIcon {
        Layout.preferredWidth: 28
        symbol: route.row.systemImage || ""
        size: 20
        color: VantrelStyle[route.row.colour || "secondaryText"]
    }
    ColumnLayout {
        Layout.fillWidth: true
        Layout.topMargin: 4
        Layout.bottomMargin: 4
        spacing: 2
        Text {
            objectName: "saved-route-name"
            Layout.fillWidth: true
            text: route.row.name || ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: VantrelStyle.semibold17
            color: VantrelStyle.primaryText
        }
        Text {
            objectName: "saved-route-detail"
            Layout.fillWidth: true
            text: route.row.detail || ""
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            font: VantrelStyle.callout
            color: route.row.detailIsWarning ? VantrelStyle.orange : VantrelStyle.secondaryText
        }
    }
    Text {
        objectName: "saved-route-badge"
        text: route.row.badge || ""
        textFormat: Text.PlainText
        font: VantrelStyle.captionSemibold
        color: VantrelStyle[route.row.colour || "secondaryText"]
    }
}
