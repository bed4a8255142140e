// The coloured square behind a row's glyph.
import QtQuick

Rectangle {
    id: badge
    property string icon
    property color tint: VantrelStyle.accentBlue

    implicitWidth: 30
    implicitHeight: 30
    radius: 8
    gradient: Gradient {
        GradientStop { position: 0.0; color: Qt.lighter(badge.tint, 1.2) }
        GradientStop { position: 1.0; color: badge.tint }
    }

    SymbolIcon {
        anchors.centerIn: parent
        symbol: badge.icon
        color: "white"
        size: VantrelStyle.semibold14.pixelSize
    }
}
