// The projects card: the projects panel, which places the pinned
// conversations and the archives itself.
import QtQuick
import Vantrel.Controller

CodexPanelCard {
    id: card
    objectName: "codex-projects-card"
    property var workspace
    property var app

    CodexDesktop {
        id: desktop
        app: card.app ? card.app : null
        workspace: card.workspace ? card.workspace : null
    }
    // Bound, not copied: the screen's model may come after the areas load.
    function hand(item) {
        item.workspace = Qt.binding(() => card.workspace)
        item.app = Qt.binding(() => card.app)
    }

    Loader {
        width: parent.width
        source: desktop.viewSource("CodexProjectsPanel.qml")
        onLoaded: {
            card.hand(item)
            if ("loading" in item) item.loading = Qt.binding(function() { return desktop.projectsLoading })
        }
    }
}
