// One labelled figure with its glyph; the figure comes formatted.
import QtQuick
import QtQuick.Layouts

Item {
    id: tile
    property string title
    property string value
    property string systemImage
    property color color: VantrelStyle.primaryText

    Layout.fillWidth: true
    implicitWidth: row.implicitWidth + 18
    implicitHeight: Math.max(42, row.implicitHeight) + 18

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Qt.rgba(0.922, 0.922, 0.961, 0.6 * 0.08)
    }

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 9
        spacing: 8
        Item {
            Layout.alignment: Qt.AlignTop
            implicitWidth: 20
            implicitHeight: glyph.height
            SymbolIcon {
                id: glyph
                anchors.horizontalCenter: parent.horizontalCenter
                symbol: tile.systemImage
                color: tile.color
                size: VantrelStyle.calloutSemibold.pixelSize
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 2
            Text {
                objectName: "metric-title"
                Layout.fillWidth: true
                text: tile.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: VantrelStyle.captionSemibold
                color: VantrelStyle.secondaryText
            }
            Text {
                objectName: "metric-value"
                Layout.fillWidth: true
                text: tile.value
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: VantrelStyle.caption
                color: VantrelStyle.primaryText
            }
        }
    }
}
