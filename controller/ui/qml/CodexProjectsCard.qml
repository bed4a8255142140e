// The projects card: the projects panel, with the pinned conversations above
// and the archives below it.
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
    function hand(item) {
        item.workspace = card.workspace
        item.app = card.app
    }

    Loader {
        width: parent.width
        source: desktop.viewSource("CodexPinnedConversations.qml")
        onLoaded: card.hand(item)
    }
    Loader {
        width: parent.width
        source: desktop.viewSource("CodexProjectsPanel.qml")
        onLoaded: {
            card.hand(item)
            if ("loading" in item) item.loading = Qt.binding(function() { return desktop.projectsLoading })
        }
    }
    Loader {
        width: parent.width
        source: desktop.viewSource("CodexArchivesSection.qml")
        onLoaded: card.hand(item)
    }
}
