// A 34-point borderless button showing one symbol.
import QtQuick
import QtQuick.Controls

Button {
    id: button
    property string symbol

    implicitWidth: 34
    implicitHeight: 34
    flat: true
    padding: 0
    background: Item {}
    contentItem: Item {
        SymbolIcon {
            anchors.centerIn: parent
            symbol: button.symbol
            size: 16
            opacity: button.enabled ? 1 : 0.4
            color: VantrelStyle.secondaryText
        }
    }
}
