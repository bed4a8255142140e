// The tappable main line of a launcher row: symbol, title and subtitle, and
// a trailing mark.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Button {
    id: line
    property string symbol
    property color symbolColor: VantrelStyle.secondaryText
    property string title
    property font titleFont: VantrelStyle.body
    property string subtitle
    property string trailingSymbol
    property color trailingColor: VantrelStyle.accentGreen

    Layout.fillWidth: true
    flat: true
    padding: 0
    text: title
    background: Item {}
    contentItem: RowLayout {
        spacing: 10
        opacity: line.enabled ? 1 : 0.6
        SymbolIcon {
            Layout.preferredWidth: 22
            Layout.alignment: Qt.AlignTop
            symbol: line.symbol
            size: 16
            color: line.symbolColor
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "launcher-row-title"
                Layout.fillWidth: true
                text: line.title
                textFormat: Text.PlainText
                font: line.titleFont
                color: VantrelStyle.primaryText
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
            }
            Text {
                objectName: "launcher-row-subtitle"
                Layout.fillWidth: true
                visible: line.subtitle !== ""
                text: line.subtitle
                textFormat: Text.PlainText
                font: VantrelStyle.caption
                color: VantrelStyle.secondaryText
                elide: Text.ElideRight
            }
        }
        SymbolIcon {
            visible: line.trailingSymbol !== ""
            symbol: line.trailingSymbol
            size: 14
            color: line.trailingColor
        }
    }
}
