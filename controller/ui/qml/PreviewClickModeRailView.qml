// The one-button rail at the preview's trailing edge: the click mode's
// glyph, blue with a glow for double click; a tap switches between single
// and double click.
import QtQuick
import Vantrel.Controller

Column {
    id: rail
    objectName: "preview-click-mode-rail"
    property var model: null
    spacing: 6
    topPadding: 8
    bottomPadding: 8

    PreviewControls {
        id: controls
        app: rail.model ? rail.model : null
        Component.onCompleted: clickModeShown()
    }

    Item {
        id: button
        objectName: "preview-click-mode-button"
        width: 40
        height: 34
        Accessible.role: Accessible.Button
        Accessible.name: "Click Mode"
        Accessible.description: controls.clickModeText
        Accessible.onPressAction: controls.switchClickMode()

        // The shadow: the glyph again, one point lower, in the shadow colour.
        SymbolIcon {
            anchors.centerIn: parent
            anchors.verticalCenterOffset: 1
            symbol: controls.clickModeSymbol
            size: 17
            color: controls.clickModeEmphasized ? Qt.rgba(0, 1, 1, 0.65) : Qt.rgba(0, 0, 0, 0.75)
        }
        SymbolIcon {
            objectName: "preview-click-mode-glyph"
            anchors.centerIn: parent
            symbol: controls.clickModeSymbol
            size: 17
            color: controls.clickModeEmphasized ? VantrelStyle.accentBlue : Qt.rgba(1, 1, 1, 0.9)
        }
        MouseArea {
            anchors.fill: parent
            onClicked: controls.switchClickMode()
        }
    }
}
