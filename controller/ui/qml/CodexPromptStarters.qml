// The prompt starters: a header that opens and closes the row, and one
// button per canned prompt, which merges it into the draft.
import QtQuick
import QtQuick.Layouts
import Vantrel.Controller

ColumnLayout {
    id: starters
    objectName: "codex-prompt-starters"
    property var workspace
    property var app

    readonly property color panelStrong: VantrelStyle.codexPanelStrong
    readonly property bool expanded: workspace ? workspace.promptShortcutsExpanded : false

    CodexChatFlows {
        id: flows
        app: starters.app ? starters.app : null
        workspace: starters.workspace ? starters.workspace : null
    }

    spacing: 8

    Item {
        id: header
        objectName: "codex-prompt-starters-header"
        signal clicked()
        Layout.fillWidth: true
        implicitHeight: headerRow.implicitHeight + 8
        Accessible.role: Accessible.Button
        Accessible.name: "Prompt Starters"
        Accessible.description: starters.expanded ? "Expanded" : "Collapsed"
        Accessible.onPressAction: clicked()
        onClicked: flows.toggleStarters()
        RowLayout {
            id: headerRow
            anchors.fill: parent
            spacing: 8
            SymbolIcon {
                Layout.preferredWidth: 16
                symbol: starters.expanded ? "chevron.down" : "chevron.right"
                size: 11
                color: Qt.rgba(1, 1, 1, 0.56)
            }
            SymbolIcon { symbol: "sparkles"; size: 12; color: Qt.rgba(1, 1, 1, 0.72) }
            Text {
                text: "Prompt Starters"
                textFormat: Text.PlainText
                font: VantrelStyle.captionSemibold
                color: Qt.rgba(1, 1, 1, 0.72)
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "codex-prompt-starters-count"
                text: flows.starters.count
                textFormat: Text.PlainText
                font: Qt.font({ pixelSize: 11, weight: Font.Bold })
                color: Qt.rgba(1, 1, 1, 0.48)
            }
        }
        MouseArea { anchors.fill: parent; onClicked: header.clicked() }
    }

    Flickable {
        objectName: "codex-prompt-starters-row"
        // Opens and closes in an ease-in-out of 0.16 s: shown at once,
        // hidden once faded.
        visible: starters.expanded || opacity > 0
        opacity: starters.expanded ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 160; easing.type: Easing.InOutQuad } }
        Layout.fillWidth: true
        implicitHeight: starters.expanded ? buttons.implicitHeight : 0
        Behavior on implicitHeight { NumberAnimation { duration: 160; easing.type: Easing.InOutQuad } }
        contentWidth: buttons.implicitWidth
        contentHeight: buttons.implicitHeight
        flickableDirection: Flickable.HorizontalFlick
        clip: true
        Row {
            id: buttons
            spacing: 8
            Repeater {
                model: flows.starters
                Rectangle {
                    id: starter
                    required property var model
                    objectName: "codex-prompt-starter-" + starter.model.id
                    signal clicked()
                    implicitWidth: starterRow.implicitWidth + 20
                    implicitHeight: starterRow.implicitHeight + 16
                    radius: 8
                    color: starters.panelStrong
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.08)
                    Accessible.role: Accessible.Button
                    Accessible.name: starter.model.title
                    Accessible.onPressAction: clicked()
                    onClicked: flows.applyStarter(starter.model.id)
                    Row {
                        id: starterRow
                        anchors.centerIn: parent
                        spacing: 5
                        SymbolIcon { symbol: starter.model.symbol; size: 12; color: Qt.rgba(1, 1, 1, 0.9) }
                        Text {
                            text: starter.model.title
                            textFormat: Text.PlainText
                            font: VantrelStyle.captionSemibold
                            color: Qt.rgba(1, 1, 1, 0.9)
                        }
                    }
                    MouseArea { anchors.fill: parent; onClicked: starter.clicked() }
                }
            }
        }
    }
}
