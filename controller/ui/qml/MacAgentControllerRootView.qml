// The agent's controller window content: the update banner area above the
// controller's root view, on black. The banners' quiet check runs while the
// window shows. `updateBanners` is the agent's banner object.
import QtQuick
import QtQuick.Window
import Vantrel.Controller

Rectangle {
    id: root
    objectName: "mac-agent-controller-root-view"
    color: "black"

    property QtObject controllerWindow: null
    // What the window reaches in the root view.
    readonly property QtObject rootState: rootView.rootState
    function openLink(url) { rootView.openLink(url) }

    readonly property bool contentShown: Window.window !== null && Window.window.visible
    onContentShownChanged: contentShown ? updateBanners.contentShown() : updateBanners.contentHidden()
    Component.onCompleted: if (contentShown) updateBanners.contentShown()

    Column {
        anchors.fill: parent
        spacing: 0
        MacAgentUpdateBannerArea {
            id: bannerArea
            width: parent.width
            banners: updateBanners
        }
        VantrelRootView {
            id: rootView
            width: parent.width
            height: parent.height - bannerArea.height
            controllerWindow: root.controllerWindow
        }
    }
}
