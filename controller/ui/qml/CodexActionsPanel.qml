// The Codex actions panel over the whole screen: a scrim that closes it and
// the card at the top-trailing corner with the quick actions, the chat text
// size and the Escape and Return keys.
import QtQuick
import QtQuick.Layouts
import Vantrel.Controller

Item {
    id: actionsLayer
    objectName: "codex-actions-layer"
    property var workspace
    property var app
    property bool landscape: false
    // The screen's shell: the panel's geometry, actions and text sizes.
    property var shell

    readonly property color panelStrong: VantrelStyle.codexPanelStrong
    readonly property color codexAccent: VantrelStyle.codexAccent
    readonly property var layout: shell ? shell.layout : ({})

    Rectangle {
        objectName: "codex-actions-scrim"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.001)
        Accessible.ignored: true
        TapHandler { onTapped: if (actionsLayer.shell) actionsLayer.shell.closeActions() }
    }

    Rectangle {
        id: card
        objectName: "codex-actions-panel"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.rightMargin: actionsLayer.layout.actionsPanelTrailing || 10
        anchors.topMargin: actionsLayer.layout.actionsPanelTop || 52
        width: actionsLayer.layout.actionsPanelWidth || 240
        height: rows.implicitHeight + 20
        radius: 10
        color: Qt.rgba(actionsLayer.panelStrong.r, actionsLayer.panelStrong.g, actionsLayer.panelStrong.b, 0.98)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.1)
        Accessible.role: Accessible.Grouping
        Accessible.name: "Codex Actions"
        // Taps inside the card never reach the scrim.
        TapHandler {}

        ColumnLayout {
            id: rows
            x: 10
            y: 10
            width: card.width - 20
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                Text {
                    text: "Codex Actions"
                    textFormat: Text.PlainText
                    font: VantrelStyle.captionSemibold
                    color: Qt.rgba(1, 1, 1, 0.72)
                }
                Item { Layout.fillWidth: true }
                CodexIconButton {
                    objectName: "codex-actions-close"
                    implicitWidth: 30
                    implicitHeight: 30
                    symbol: "xmark"
                    size: 12
                    iconColor: Qt.rgba(1, 1, 1, 0.78)
                    label: "Close Codex Actions"
                    onActivated: actionsLayer.shell.closeActions()
                }
            }
            Repeater {
                model: actionsLayer.shell ? actionsLayer.shell.actionRows : null
                delegate: CodexActionRow {
                    id: actionRow
                    required property var model
                    objectName: actionRow.model.identifier
                    Layout.fillWidth: true
                    title: actionRow.model.title
                    symbol: actionRow.model.symbol
                    onActivated: actionsLayer.shell.runAction(actionRow.model.title)
                }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Qt.rgba(1, 1, 1, 0.1) }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                Text {
                    text: "Chat Text Size"
                    textFormat: Text.PlainText
                    font: Qt.font({ pixelSize: 11, weight: Font.DemiBold })
                    color: Qt.rgba(1, 1, 1, 0.56)
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    Repeater {
                        model: actionsLayer.shell ? actionsLayer.shell.textSizeOptions : null
                        delegate: CodexChip {
                            id: sizeChip
                            required property var model
                            objectName: sizeChip.model.identifier
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            title: sizeChip.model.title
                            symbol: sizeChip.model.symbol
                            selected: sizeChip.model.selected
                            value: sizeChip.model.value
                            accent: actionsLayer.codexAccent
                            idleOpacity: 0.84
                            onActivated: actionsLayer.shell.chooseTextSize(sizeChip.model.raw)
                        }
                    }
                }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Qt.rgba(1, 1, 1, 0.1) }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    model: actionsLayer.shell ? actionsLayer.shell.actionKeys : null
                    delegate: CodexActionRow {
                        id: actionKey
                        required property var model
                        objectName: actionKey.model.identifier
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        title: actionKey.model.title
                        symbol: actionKey.model.symbol
                        onActivated: actionsLayer.shell.runAction(actionKey.model.title)
                    }
                }
            }
        }
    }
}
