// The new chat banner: the project the next prompt starts a conversation
// in, and the cancel button that ends that mode.
import QtQuick
import QtQuick.Layouts
import Vantrel.Controller

Rectangle {
    id: banner
    objectName: "codex-new-project-session-banner"
    property var workspace
    property var app

    readonly property color codexAccent: VantrelStyle.codexAccent

    CodexChatFlows {
        id: flows
        app: banner.app ? banner.app : null
        workspace: banner.workspace ? banner.workspace : null
    }

    visible: flows.bannerShown
    implicitWidth: row.implicitWidth + 20
    implicitHeight: visible ? row.implicitHeight + 20 : 0
    radius: 8
    color: Qt.rgba(codexAccent.r, codexAccent.g, codexAccent.b, 0.10)
    border.width: 1
    border.color: Qt.rgba(codexAccent.r, codexAccent.g, codexAccent.b, 0.26)
    Accessible.role: Accessible.Grouping
    Accessible.name: flows.bannerTitle

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 10
        spacing: 10

        SymbolIcon {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 26
            symbol: "plus.bubble.fill"
            size: 20
            color: banner.codexAccent
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 3
            Text {
                objectName: "codex-new-project-session-title"
                Layout.fillWidth: true
                text: flows.bannerTitle
                textFormat: Text.PlainText
                font: Qt.font({ pixelSize: 15, weight: Font.DemiBold })
                color: "white"
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Text {
                objectName: "codex-new-project-session-path"
                Layout.fillWidth: true
                text: flows.bannerPath
                textFormat: Text.PlainText
                font: VantrelStyle.caption2
                color: Qt.rgba(1, 1, 1, 0.5)
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
        }
        Rectangle {
            id: cancel
            objectName: "codex-new-project-session-cancel"
            signal clicked()
            Layout.alignment: Qt.AlignTop
            implicitWidth: 30
            implicitHeight: 30
            radius: 8
            color: Qt.rgba(1, 1, 1, 0.065)
            Accessible.role: Accessible.Button
            Accessible.name: "Cancel new Codex chat"
            Accessible.onPressAction: clicked()
            onClicked: flows.cancelNewChat()
            SymbolIcon {
                anchors.centerIn: parent
                symbol: "xmark"
                size: 12
                color: Qt.rgba(1, 1, 1, 0.72)
            }
            MouseArea { anchors.fill: parent; onClicked: cancel.clicked() }
        }
    }
}
