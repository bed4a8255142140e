// A route group's header: its symbol, title and computer count over the
// group's subtitle.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: header
    // The presenter's header.
    property var header: ({})

    objectName: "route-group-header"
    spacing: 5
    Accessible.name: header.header.accessibilityLabel || ""

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 5
        spacing: 8
        SymbolIcon {
            Layout.preferredWidth: 22
            symbol: header.header.systemImage || ""
            size: 18
            color: VantrelStyle[header.header.colour || "secondaryText"]
        }
        Text {
            objectName: "route-group-title"
            text: header.header.title || ""
            textFormat: Text.PlainText
            font: VantrelStyle.semibold17
            color: VantrelStyle[header.header.colour || "secondaryText"]
        }
        Item { Layout.fillWidth: true }
        Rectangle {
            implicitWidth: countText.implicitWidth + 16
            implicitHeight: countText.implicitHeight + 8
            radius: height / 2
            readonly property color tint: VantrelStyle[header.header.colour || "secondaryText"]
            color: Qt.rgba(tint.r, tint.g, tint.b, header.header.capsuleOpacity || 0.06)
            Text {
                id: countText
                objectName: "route-group-count"
                anchors.centerIn: parent
                text: header.header.countText || ""
                textFormat: Text.PlainText
                font: Qt.font({ pixelSize: VantrelStyle.caption2.pixelSize, weight: Font.DemiBold })
                color: VantrelStyle[header.header.countColour || "secondaryText"]
            }
        }
    }
    Text {
        objectName: "route-group-subtitle"
        Layout.fillWidth: true
        Layout.bottomMargin: 5
        text: header.header.subtitle || ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: VantrelStyle.caption
        color: VantrelStyle.secondaryText
    }
}
