// The click-mode switch as a full-width button with the mode's text.
import QtQuick
import Vantrel.Controller

DetailActionButton {
    id: toolbar
    objectName: "click-mode-toolbar-button"
    property var model: null

    PreviewControls {
        id: controls
        app: toolbar.model ? toolbar.model : null
        Component.onCompleted: clickModeShown()
    }

    implicitHeight: Math.max(36, implicitContentHeight + topPadding + bottomPadding)
    title: controls.clickModeText
    symbol: controls.clickModeSymbol
    fill: controls.clickModeEmphasized ? VantrelStyle.accentBlue : Qt.rgba(0.922, 0.922, 0.961, 0.24)
    Accessible.name: title
    onClicked: controls.switchClickMode()
}
