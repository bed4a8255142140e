// Which Codex thread the chat tab is about: main chat or subagent, its
// place, depth and parent; a goal draft button when the thread has no goal,
// and the goal with its status when it has one.
import QtQuick
import QtQuick.Layouts
import Vantrel.Controller

Rectangle {
    id: card
    objectName: "codex-context-card"
    property var workspace
    property var app

    readonly property color panel: VantrelStyle.codexPanel
    readonly property color codexAccent: VantrelStyle.codexAccent

    CodexChatFlows {
        id: flows
        app: card.app ? card.app : null
        workspace: card.workspace ? card.workspace : null
    }

    implicitWidth: column.implicitWidth + 24
    implicitHeight: column.implicitHeight + 24
    radius: 8
    color: panel
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.08)
    Accessible.role: Accessible.Grouping
    Accessible.name: flows.kindTitle
    Accessible.description: flows.subtitle

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 9

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            SymbolIcon {
                objectName: "codex-context-thread-symbol"
                Layout.preferredWidth: 18
                symbol: flows.threadSymbol
                size: 12
                color: flows.subagent ? VantrelStyle.orange : card.codexAccent
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Text {
                    objectName: "codex-context-thread-title"
                    Layout.fillWidth: true
                    text: flows.kindTitle
                    textFormat: Text.PlainText
                    font: VantrelStyle.captionSemibold
                    color: Qt.rgba(1, 1, 1, 0.88)
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "codex-context-thread-subtitle"
                    Layout.fillWidth: true
                    text: flows.subtitle
                    textFormat: Text.PlainText
                    font: VantrelStyle.caption2
                    color: Qt.rgba(1, 1, 1, 0.5)
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
            Rectangle {
                id: goalDraft
                objectName: "codex-context-goal-button"
                signal clicked()
                visible: flows.goalDraftShown
                implicitWidth: goalDraftRow.implicitWidth + 16
                implicitHeight: 28
                radius: height / 2
                color: Qt.rgba(card.codexAccent.r, card.codexAccent.g, card.codexAccent.b, 0.12)
                Accessible.role: Accessible.Button
                Accessible.name: "Draft a Codex slash goal"
                Accessible.onPressAction: clicked()
                onClicked: flows.draftGoal()
                RowLayout {
                    id: goalDraftRow
                    anchors.centerIn: parent
                    spacing: 4
                    SymbolIcon { symbol: "target"; size: 11; color: card.codexAccent }
                    Text {
                        text: "Goal"
                        textFormat: Text.PlainText
                        font: Qt.font({ pixelSize: 11, weight: Font.Bold })
                        color: card.codexAccent
                    }
                }
                MouseArea { anchors.fill: parent; onClicked: goalDraft.clicked() }
            }
        }

        Rectangle {
            objectName: "codex-context-goal-row"
            visible: flows.goalShown
            Layout.fillWidth: true
            implicitHeight: goalRow.implicitHeight + 16
            radius: 8
            color: Qt.rgba(1, 1, 1, 0.045)
            Accessible.role: Accessible.StaticText
            Accessible.name: flows.goalStatus
            Accessible.description: flows.goalObjective
            RowLayout {
                id: goalRow
                anchors.fill: parent
                anchors.margins: 8
                spacing: 8
                SymbolIcon {
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredWidth: 18
                    symbol: flows.goalSymbol
                    size: 12
                    color: flows.goalComplete ? VantrelStyle.accentGreen : card.codexAccent
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    RowLayout {
                        spacing: 6
                        Text {
                            objectName: "codex-context-goal-status"
                            text: flows.goalStatus
                            textFormat: Text.PlainText
                            font: VantrelStyle.captionSemibold
                            color: Qt.rgba(1, 1, 1, 0.84)
                        }
                        Text {
                            objectName: "codex-context-goal-tokens"
                            visible: flows.goalTokens.length > 0
                            text: flows.goalTokens
                            textFormat: Text.PlainText
                            font: Qt.font({ pixelSize: 11, weight: Font.DemiBold, features: { "tnum": 1 } })
                            color: Qt.rgba(1, 1, 1, 0.42)
                        }
                    }
                    Text {
                        objectName: "codex-context-goal-objective"
                        Layout.fillWidth: true
                        text: flows.goalObjective
                        textFormat: Text.PlainText
                        font: VantrelStyle.caption
                        color: Qt.rgba(1, 1, 1, 0.66)
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                    }
                }
            }
        }
    }
}
