// A full-width button of a symbol and a title.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Button {
    id: button
    property string title
    property string symbol

    Layout.fillWidth: true
    Layout.topMargin: 6
    text: title
    contentItem: RowLayout {
        spacing: 8
        opacity: button.enabled ? 1 : 0.4
        SymbolIcon { symbol: button.symbol; size: 16 }
        Text {
            Layout.fillWidth: true
            text: button.title
            textFormat: Text.PlainText
            font: VantrelStyle.calloutSemibold
            color: VantrelStyle.primaryText
            elide: Text.ElideRight
        }
    }
}
