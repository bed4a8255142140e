// Latching modifier buttons, lit while latched, and a button that releases
// them all.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantrel.Controller

RowLayout {
    id: toolbar
    objectName: "modifier-toolbar"
    property var model: null
    property var modifiers: []

    ModifierToolbar {
        id: latch
        app: toolbar.model ? toolbar.model : null
        modifiers: toolbar.modifiers
    }

    Repeater {
        model: latch.buttons
        delegate: DetailActionButton {
            id: modifierButton
            required property var model
            objectName: "modifier-" + modifierButton.model.name
            Layout.topMargin: 0
            // Equal shares of the row's width.
            Layout.preferredWidth: 1
            padding: 6
            fitsTitle: true
            title: modifierButton.model.label
            fill: modifierButton.model.latched ? VantrelStyle.accentBlue : Qt.rgba(0.922, 0.922, 0.961, 0.24)
            checked: modifierButton.model.latched
            onClicked: latch.toggle(modifierButton.model.name)
        }
    }

    ToolButton {
        objectName: "modifier-clear-button"
        enabled: latch.clearEnabled
        Accessible.name: "Clear modifiers"
        ToolTip.visible: hovered
        ToolTip.delay: 500
        ToolTip.text: "Clear modifiers"
        contentItem: SymbolIcon {
            symbol: "xmark.circle"
            size: 18
            opacity: parent.enabled ? 1 : 0.4
        }
        onClicked: latch.clear()
    }
}
