// The last travel readiness report: its verdict, then one line per check.
// Shows nothing while the model holds no report.
import QtQuick
import QtQuick.Layouts
import Vantrel.Controller

ColumnLayout {
    id: report
    objectName: "travel-readiness-report"
    visible: cards.hasTravelReport
    spacing: 10

    RouteCards { id: cards }

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 6
        spacing: 8
        SymbolIcon {
            objectName: "travel-readiness-verdict"
            symbol: cards.travelReport.systemImage || ""
            size: 20
            color: VantrelStyle[cards.travelReport.colour || "secondaryText"]
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "travel-readiness-title"
                Layout.fillWidth: true
                text: cards.travelReport.title || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: VantrelStyle.semibold17
                color: VantrelStyle.primaryText
            }
            Text {
                Layout.fillWidth: true
                text: cards.travelReport.summary || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: VantrelStyle.caption
                color: VantrelStyle.secondaryText
            }
        }
    }
    // Checks come and go by key: a positioner takes a removed one at once,
    // where a layout can still hold it through its pass.
    Column {
        id: checks
        Layout.fillWidth: true
        visible: checkRows.count > 0
        spacing: 16
        bottomPadding: 6
        Repeater {
            id: checkRows
            model: cards.travelChecks
            delegate: RowLayout {
                id: check
                required property var model
                objectName: "travel-readiness-check"
                width: checks.width
                spacing: 10
                SymbolIcon {
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredWidth: 22
                    symbol: check.model.systemImage
                    size: 18
                    color: VantrelStyle[check.model.colour]
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        Layout.fillWidth: true
                        text: check.model.title
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Qt.font({ pixelSize: VantrelStyle.callout.pixelSize, weight: Font.DemiBold })
                        color: VantrelStyle.primaryText
                    }
                    Text {
                        Layout.fillWidth: true
                        text: check.model.detail
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: VantrelStyle.caption
                        color: VantrelStyle.secondaryText
                    }
                }
            }
        }
    }
}
