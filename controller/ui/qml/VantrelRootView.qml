// The controller's root view: what the model's state calls for, on black.
// The screens themselves take their places here.
import QtQuick
import QtQuick.Layouts

Rectangle {
    id: root
    objectName: "vantrel-root-view"
    color: VantrelStyle.background

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 20
        spacing: 16

        Text {
            objectName: "root-title"
            text: "Vantrel"
            textFormat: Text.PlainText
            font: VantrelStyle.semibold20
            color: VantrelStyle.primaryText
        }
        SettingsInlineNotice {
            objectName: "root-state"
            text: appModel.stateText
        }
        SettingsInlineWarning {
            visible: appModel.lastMessage.length > 0
            text: appModel.lastMessage
        }
    }
}
