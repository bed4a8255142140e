// Whether a session is live and which transport carries it, over six
// tiles: video route, input path, control path, media route, policy and
// quality.
import QtQuick
import QtQuick.Layouts
import Vantrel.Controller

ColumnLayout {
    id: summary
    objectName: "connection-summary-view"
    property var model: null
    spacing: 8

    StreamPanel {
        id: panel
        app: summary.model ? summary.model : null
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 6
        SymbolIcon {
            objectName: "connection-summary-header-symbol"
            symbol: panel.headerSymbol
            size: 18
            color: VantrelStyle[panel.headerColor]
        }
        Text {
            objectName: "connection-summary-header"
            text: panel.headerTitle
            textFormat: Text.PlainText
            font: VantrelStyle.semibold17
            color: VantrelStyle.primaryText
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "connection-summary-transport"
            text: panel.transportBadge
            textFormat: Text.PlainText
            font: VantrelStyle.captionSemibold
            color: VantrelStyle.secondaryText
            maximumLineCount: 1
            elide: Text.ElideRight
            leftPadding: 8
            rightPadding: 8
            topPadding: 4
            bottomPadding: 4
            Rectangle {
                anchors.fill: parent
                z: -1
                radius: height / 2
                color: Qt.rgba(0.922, 0.922, 0.961, 0.06)
            }
        }
    }

    GridLayout {
        objectName: "connection-summary-tiles"
        Layout.fillWidth: true
        columns: 2
        columnSpacing: 8
        rowSpacing: 8
        Repeater {
            model: panel.tiles
            delegate: ConnectionMetricTile {
                objectName: "connection-metric-" + model.title
                Layout.minimumWidth: 132
                Layout.preferredWidth: 132
                title: model.title
                value: model.value
                systemImage: model.systemImage
                color: VantrelStyle[model.color]
            }
        }
    }
}
