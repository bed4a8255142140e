// The visible tab's content, given the landscape flag and the live preview's
// height.
import QtQuick

Item {
    id: content
    property bool active: true
    property var workspace
    property var app
    property bool landscape: false
    property real previewHeight: 360

    implicitHeight: tab.item ? tab.item.implicitHeight : 0

    Loader {
        id: tab
        width: parent.width
        active: content.active && !!content.workspace
        sourceComponent: !content.workspace ? null
                         : content.workspace.selectedTab === "sessions" ? projects
                         : content.workspace.selectedTab === "live" ? live : chat
    }
    Component {
        id: chat
        CodexChatTab { workspace: content.workspace; app: content.app; landscape: content.landscape }
    }
    Component {
        id: projects
        CodexProjectsTab { workspace: content.workspace; app: content.app; landscape: content.landscape }
    }
    Component {
        id: live
        CodexLiveDesktopPanel {
            workspace: content.workspace
            app: content.app
            landscape: content.landscape
            previewHeight: content.previewHeight
        }
    }
}
