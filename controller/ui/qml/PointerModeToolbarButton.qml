// The toggle between direct touch on the picture and trackpad input.
import QtQuick
import Vantrel.Controller

DetailActionButton {
    id: toolbar
    objectName: "pointer-mode-toolbar-button"
    property var model: null

    PreviewControls {
        id: controls
        app: toolbar.model ? toolbar.model : null
    }

    implicitHeight: Math.max(36, implicitContentHeight + topPadding + bottomPadding)
    title: controls.pointerModeText
    symbol: controls.pointerModeSymbol
    fill: controls.pointerModeAccent ? VantrelStyle.accentBlue : Qt.rgba(0.922, 0.922, 0.961, 0.24)
    Accessible.name: "Touch Mode"
    Accessible.description: controls.pointerModeText
    onClicked: controls.togglePointerMode()
}
