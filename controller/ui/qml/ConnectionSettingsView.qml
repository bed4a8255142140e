// The controller's settings screen, laid over the main content.
import QtQuick

Rectangle {
    id: view
    objectName: "connection-settings-view"
    signal done()
    color: VantrelStyle.background
}
