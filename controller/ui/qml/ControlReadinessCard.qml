// Whether this controller can take control of a Mac now, and what to do
// if not.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: card
    // The presenter's readiness summary.
    property var readiness: ({})

    objectName: "iphone-control-readiness"
    spacing: 12

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 6
        spacing: 10
        SymbolIcon {
            Layout.alignment: Qt.AlignTop | Qt.AlignHCenter
            Layout.preferredWidth: 30
            symbol: card.readiness.systemImage || ""
            size: 24
            color: VantrelStyle[card.readiness.colour || "secondaryText"]
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                text: qsTr("Readiness")
                textFormat: Text.PlainText
                font: VantrelStyle.captionSemibold
                color: VantrelStyle.secondaryText
            }
            Text {
                objectName: "readiness-title"
                Layout.fillWidth: true
                text: card.readiness.title || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: VantrelStyle.semibold18
                color: VantrelStyle[card.readiness.colour || "secondaryText"]
            }
            Text {
                objectName: "readiness-detail"
                Layout.fillWidth: true
                text: card.readiness.detail || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: VantrelStyle.callout
                color: VantrelStyle.secondaryText
            }
        }
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Qt.rgba(1, 1, 1, 0.12)
    }
    ColumnLayout {
        Layout.fillWidth: true
        Layout.bottomMargin: 6
        spacing: 3
        Text {
            text: qsTr("Next action")
            textFormat: Text.PlainText
            font: VantrelStyle.captionSemibold
            color: VantrelStyle.secondaryText
        }
        Text {
            objectName: "readiness-next-action"
            Layout.fillWidth: true
            text: card.readiness.nextAction || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: VantrelStyle.semibold17
            color: VantrelStyle.primaryText
        }
    }
}
