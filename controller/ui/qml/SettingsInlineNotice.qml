// An information line on a tinted card; the warning reuses it in orange.
import QtQuick
import QtQuick.Layouts

Rectangle {
    id: notice
    property string text
    property string symbol: "info.circle.fill"
    property color accent: VantrelStyle.accentBlue

    Layout.fillWidth: true
    implicitWidth: line.implicitWidth + 20
    implicitHeight: line.implicitHeight + 20
    radius: 10
    color: Qt.rgba(accent.r, accent.g, accent.b, 0.14)

    RowLayout {
        id: line
        anchors.fill: parent
        anchors.margins: 10
        spacing: 9
        SymbolIcon {
            Layout.alignment: Qt.AlignTop
            symbol: notice.symbol
            color: notice.accent
            size: VantrelStyle.caption.pixelSize + 2
        }
        Text {
            objectName: "inline-notice-text"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            text: notice.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: VantrelStyle.caption
            color: VantrelStyle.secondaryText
        }
    }
}
