// The controller's account screen, laid over the main content.
import QtQuick

Rectangle {
    id: view
    objectName: "vantrel-account-center"
    signal done()
    color: VantrelStyle.background
}
