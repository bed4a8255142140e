// A full-width button of a symbol and a title on the dark scheme; `fill`
// tints the prominent one.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Button {
    id: button
    property string title
    property string symbol
    property color fill: Qt.rgba(1, 1, 1, 0.08)
    property color tint: VantrelStyle.primaryText
    // A one-word title on a narrow button shrinks to fit instead of
    // breaking inside the word ("comman d").
    property bool fitsTitle: false

    Layout.fillWidth: true
    Layout.topMargin: 6
    text: title
    padding: 10
    // Disabled reads as grey text on a grey fill: a faded tint on a faded
    // colour was too faint to read what the button would do.
    contentItem: RowLayout {
        spacing: 8
        SymbolIcon {
            visible: button.symbol !== ""
            symbol: button.symbol
            size: 16
            color: button.enabled ? button.tint : VantrelStyle.disabledText
        }
        Text {
            Layout.fillWidth: true
            text: button.title
            textFormat: Text.PlainText
            font: VantrelStyle.calloutSemibold
            color: button.enabled ? button.tint : VantrelStyle.disabledText
            // A long title takes a second line at narrow widths instead of
            // losing its end ("Send Controller Clipboard to Mac"), broken
            // between words only.
            wrapMode: button.fitsTitle ? Text.NoWrap : Text.WordWrap
            maximumLineCount: 2
            elide: button.fitsTitle ? Text.ElideNone : Text.ElideRight
            fontSizeMode: button.fitsTitle ? Text.HorizontalFit : Text.FixedSize
            minimumPixelSize: 9
        }
    }
    background: Rectangle {
        radius: 10
        color: button.enabled ? button.fill : VantrelStyle.disabledFill
        opacity: button.down ? 0.7 : 1
    }
}
