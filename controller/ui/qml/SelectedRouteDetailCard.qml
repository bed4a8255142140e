// The route the controller will use for the shown Mac, with the relay note.
import QtQuick
import QtQuick.Layouts
import Vantrel.Controller

RowLayout {
    id: card
    objectName: "selected-route-detail"
    spacing: 12

    RouteCards { id: cards }

    SymbolIcon {
        Layout.alignment: Qt.AlignTop
        Layout.preferredWidth: 30
        symbol: cards.selectedRoute.systemImage
        size: 22
        color: VantrelStyle[cards.selectedRoute.colour]
    }
    ColumnLayout {
        Layout.fillWidth: true
        Layout.topMargin: 4
        Layout.bottomMargin: 4
        spacing: 4
        Text {
            objectName: "selected-route-title"
            text: cards.selectedRoute.title
            textFormat: Text.PlainText
            font: VantrelStyle.semibold17
            color: VantrelStyle.primaryText
        }
        Text {
            text: cards.selectedRoute.detail
            textFormat: Text.PlainText
            font: VantrelStyle.caption
            color: VantrelStyle.secondaryText
        }
        Text {
            Layout.fillWidth: true
            text: cards.selectedRoute.guardrailNote
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: VantrelStyle.caption2
            color: VantrelStyle.secondaryText
        }
    }
    Item { Layout.fillWidth: true }
}
