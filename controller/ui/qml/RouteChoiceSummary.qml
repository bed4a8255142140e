// The route the controller will use for the selected Mac, in one line.
import QtQuick
import QtQuick.Layouts
import Vantrel.Controller

RowLayout {
    id: summary
    objectName: "selected-route-summary"
    spacing: 12

    RouteCards { id: cards }

    SymbolIcon {
        Layout.preferredWidth: 30
        symbol: cards.selectedRoute.systemImage
        size: 22
        color: VantrelStyle[cards.selectedRoute.colour]
    }
    ColumnLayout {
        Layout.fillWidth: true
        Layout.topMargin: 4
        Layout.bottomMargin: 4
        spacing: 2
        Text {
            objectName: "selected-route-title"
            text: cards.selectedRoute.summaryTitle
            textFormat: Text.PlainText
            font: VantrelStyle.semibold17
            color: VantrelStyle.primaryText
        }
        Text {
            objectName: "selected-route-detail-line"
            text: cards.selectedRoute.detail
            textFormat: Text.PlainText
            font: VantrelStyle.caption
            color: VantrelStyle.secondaryText
        }
    }
    Item { Layout.fillWidth: true }
}
