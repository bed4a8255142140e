// The composer's card: the prompt composer on the panel colour, outlined,
// casting its shadow upwards.
import QtQuick
import Vantrel.Controller

Item {
    id: card
    objectName: "codex-composer-card"
    property bool active: true
    property var workspace
    property var app
    property bool landscape: false
    property bool compact: false
    property color panelColor: VantrelStyle.codexPanel

    implicitHeight: active ? composer.implicitHeight + (compact ? 12 : 20) : 0
    visible: active

    CodexArea { id: area; workspace: card.workspace ? card.workspace : null }

    Rectangle {
        anchors.fill: parent
        anchors.topMargin: -4
        anchors.bottomMargin: 4
        radius: 12
        color: Qt.rgba(0, 0, 0, 0.28)
        opacity: 0.5
    }
    Rectangle {
        anchors.fill: parent
        radius: 8
        color: card.panelColor
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.1)
    }
    Loader {
        id: composer
        x: 10
        y: card.compact ? 6 : 10
        width: card.width - 20
        active: card.active
        source: area.viewSource("CodexPromptComposer.qml")
        onLoaded: {
            // Bound, not copied: the screen's model may come after the card loads.
            item.workspace = Qt.binding(() => card.workspace)
            item.app = Qt.binding(() => card.app)
            if ("landscape" in item) item.landscape = Qt.binding(function() { return card.landscape })
            if ("compact" in item) item.compact = Qt.binding(function() { return card.compact })
        }
    }
}
