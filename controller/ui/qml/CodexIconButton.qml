// A symbol button of the Codex workspace: the whole frame takes the tap.
import QtQuick
import Vantrel.Controller

Item {
    id: button
    property string symbol
    property int size: 16
    property color iconColor: "white"
    property string label
    property string value
    signal activated()

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.description: value
    Accessible.onPressAction: activated()

    SymbolIcon {
        anchors.centerIn: parent
        symbol: button.symbol
        size: button.size
        color: button.iconColor
    }
    TapHandler { onTapped: button.activated() }
}
