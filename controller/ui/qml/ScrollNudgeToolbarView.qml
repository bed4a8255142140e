// Two buttons that scroll the host a fixed amount up or down.
import QtQuick
import QtQuick.Layouts
import Vantrel.Controller

GridLayout {
    id: toolbar
    objectName: "scroll-nudge-toolbar"
    property var model: null
    columns: 2
    columnSpacing: 8
    rowSpacing: 8

    PreviewControls {
        id: controls
        app: toolbar.model ? toolbar.model : null
    }

    Repeater {
        model: controls.scrollNudges
        delegate: DetailActionButton {
            id: nudge
            required property var model
            required property int index
            objectName: index === 0 ? "scroll-up-button" : "scroll-down-button"
            Layout.fillWidth: true
            Layout.preferredWidth: 10
            Layout.minimumWidth: 10
            implicitHeight: Math.max(36, implicitContentHeight + topPadding + bottomPadding)
            title: nudge.model.title
            symbol: nudge.model.symbol
            onClicked: controls.scroll(index)
        }
    }
}
