// One project: its name, marks and summary; a tap selects it and expands or
// collapses it. Expanded, it lists its conversations page by page and, when
// active, offers a new chat in the project.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantrel.Controller

Rectangle {
    id: cardView
    objectName: "codex-project-card"
    property var workspace
    property var app
    // One card of the projects face, and that face for the card's buttons.
    property var card: ({})
    property var projects
    property color accent: VantrelStyle.codexAccent

    readonly property bool selected: card.selected === true
    readonly property int rowCount: card.expanded === true && card.rows ? card.rows.count : 0

    // A host may list a hundred projects of two dozen conversations each:
    // only the first cards and those near the scrolled view make their
    // content; the others hold its place.
    property Item viewport: null
    property bool viewportSought: false
    // The card's place in its list: the first few are always made, so a
    // short list is whole.
    property int order: -1
    // The card's height while its content is not made: the last measured,
    // or an estimate.
    property real restingHeight: 70 + rowCount * 69 + (card.newChatShown === true ? 48 : 0)
                                 + (card.showMoreShown === true ? 42 : 0)
    // Set from handlers, not bound: making the content changes the card's
    // height, which a binding would read back in the same pass.
    property bool near: false
    function updateNear() {
        if (order >= 0 && order < 4) {
            near = true
            return
        }
        if (!viewportSought || !viewport) {
            near = viewportSought
            return
        }
        // Every card sits below its panel's header: at 0 its layout has not
        // placed it yet, and all of them would count as near the top.
        if (cardView.y <= 0) {
            near = false
            return
        }
        const top = viewport.contentY
        const height = viewport.height
        const at = cardView.mapToItem(viewport.contentItem, 0, 0).y
        near = at < top + 2 * height && at + cardView.height > top - height
    }
    onYChanged: updateNear()
    onOrderChanged: updateNear()
    onHeightChanged: updateNear()
    Connections {
        target: cardView.viewport
        // A scroll, a resize, anything above growing.
        function onContentYChanged() { cardView.updateNear() }
        function onHeightChanged() { cardView.updateNear() }
        function onContentHeightChanged() { cardView.updateNear() }
    }
    // A card is made inside its panel, which is placed by then.
    Component.onCompleted: {
        for (let item = cardView.parent; item; item = item.parent) {
            if (item instanceof Flickable && item.flickableDirection !== Flickable.HorizontalFlick) {
                cardView.viewport = item
                break
            }
        }
        cardView.viewportSought = true
        updateNear()
    }
    Layout.fillWidth: true
    implicitWidth: 320
    implicitHeight: body.item ? body.item.implicitHeight + 18 : restingHeight
    radius: 8
    color: Qt.rgba(1, 1, 1, selected ? 0.12 : (card.archived ? 0.04 : 0.055))
    border.width: 1
    border.color: selected ? Qt.rgba(accent.r, accent.g, accent.b, 0.38)
                           : Qt.rgba(1, 1, 1, card.archived ? 0.045 : 0.06)

    function select() {
        if (projects) projects.selectProject(card.id, card.archived === true)
    }

    // In a window the content is made a little each frame: the cards a
    // scroll or a large answer brings near, made at once, held the window up.
    Loader {
        id: body
        anchors.fill: parent
        anchors.margins: 9
        active: cardView.near
        asynchronous: cardView.Window.window !== null
        sourceComponent: column
    }

    Component {
        id: column
        ColumnLayout {
            spacing: 8
            onImplicitHeightChanged: cardView.restingHeight = implicitHeight + 18

            RowLayout {
                objectName: "codex-project-row"
                Layout.fillWidth: true
                spacing: 8
                AbstractButton {
                    objectName: "codex-project-main-button"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    Accessible.role: Accessible.Button
                    Accessible.name: cardView.card.name || ""
                    onClicked: cardView.select()
                    contentItem: RowLayout {
                        spacing: 9
                        SymbolIcon {
                            objectName: "codex-project-icon"
                            Layout.preferredWidth: 20
                            Layout.alignment: Qt.AlignTop
                            symbol: cardView.card.symbol || ""
                            size: 16
                            color: cardView.selected ? cardView.accent : Qt.rgba(1, 1, 1, 0.62)
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 3
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 6
                                Text {
                                    objectName: "codex-project-name"
                                    Layout.fillWidth: true
                                    text: cardView.card.name || ""
                                    textFormat: Text.PlainText
                                    font: VantrelStyle.calloutSemibold
                                    color: "white"
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                }
                                SymbolIcon {
                                    objectName: "codex-project-pinned-mark"
                                    visible: cardView.card.pinned === true
                                    symbol: "pin.fill"
                                    size: 10
                                    color: cardView.accent
                                }
                                Rectangle {
                                    objectName: "codex-project-archived-badge"
                                    visible: cardView.card.archived === true
                                    implicitWidth: badge.implicitWidth + 12
                                    implicitHeight: badge.implicitHeight + 4
                                    radius: height / 2
                                    color: Qt.rgba(1, 1, 1, 0.08)
                                    Text {
                                        id: badge
                                        anchors.centerIn: parent
                                        text: "Archived"
                                        textFormat: Text.PlainText
                                        font: Qt.font({ pixelSize: 11, weight: Font.Bold })
                                        color: Qt.rgba(1, 1, 1, 0.56)
                                    }
                                }
                            }
                            Text {
                                objectName: "codex-project-subtitle"
                                Layout.fillWidth: true
                                text: cardView.card.subtitle || ""
                                textFormat: Text.PlainText
                                font: VantrelStyle.caption2
                                color: Qt.rgba(1, 1, 1, 0.52)
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                            }
                        }
                    }
                }
                AbstractButton {
                    objectName: "codex-project-chevron-button"
                    Layout.alignment: Qt.AlignTop
                    implicitWidth: 34
                    implicitHeight: 34
                    Accessible.role: Accessible.Button
                    Accessible.name: cardView.card.chevronAccessibilityLabel || ""
                    onClicked: cardView.select()
                    background: Rectangle { radius: 8; color: Qt.rgba(1, 1, 1, 0.055) }
                    contentItem: Item {
                        SymbolIcon {
                            anchors.centerIn: parent
                            symbol: cardView.card.chevronSymbol || ""
                            size: 12
                            color: Qt.rgba(1, 1, 1, 0.58)
                        }
                    }
                }
            }

            Item {
                objectName: "codex-project-conversations"
                visible: cardView.card.expanded === true
                Layout.fillWidth: true
                implicitHeight: visible ? conversations.implicitHeight : 0

                Rectangle {
                    // The accent line along the list's leading edge.
                    x: 0
                    y: 3
                    width: 1
                    height: Math.max(0, parent.height - 6)
                    color: Qt.rgba(cardView.accent.r, cardView.accent.g, cardView.accent.b, 0.2)
                }

                ColumnLayout {
                    id: conversations
                    x: 10
                    width: parent.width - 10
                    spacing: 7

                    AbstractButton {
                        objectName: "codex-new-project-session-button"
                        visible: cardView.card.newChatShown === true
                        Layout.fillWidth: true
                        implicitHeight: Math.max(40, newChatLine.implicitHeight + 8)
                        leftPadding: 10
                        rightPadding: 10
                        Accessible.role: Accessible.Button
                        Accessible.name: cardView.card.newChatAccessibilityLabel || ""
                        onClicked: if (cardView.workspace) cardView.workspace.startNewChat(cardView.card.id)
                        background: Rectangle {
                            radius: 8
                            color: Qt.rgba(cardView.accent.r, cardView.accent.g, cardView.accent.b, 0.1)
                        }
                        contentItem: RowLayout {
                            id: newChatLine
                            spacing: 8
                            SymbolIcon { symbol: "plus.message.fill"; size: 12; color: cardView.accent }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 0
                                Text {
                                    text: "New chat in this project"
                                    textFormat: Text.PlainText
                                    font: VantrelStyle.captionSemibold
                                    color: cardView.accent
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: cardView.card.name || ""
                                    textFormat: Text.PlainText
                                    font: VantrelStyle.caption2
                                    color: Qt.rgba(1, 1, 1, 0.54)
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                }
                            }
                            SymbolIcon { symbol: "chevron.right"; size: 10; color: Qt.rgba(1, 1, 1, 0.46) }
                        }
                    }

                    // Rows come and go by session: a positioner takes a removed
                    // one at once, where a layout can still hold it through its pass.
                    Column {
                        id: conversationRows
                        Layout.fillWidth: true
                        visible: shownRows.count > 0
                        spacing: 7
                        Repeater {
                            id: shownRows
                            model: cardView.card.expanded === true ? (cardView.card.rows || []) : []
                            CodexConversationRow {
                                required property var model
                                width: conversationRows.width
                                workspace: cardView.workspace
                                app: cardView.app
                                row: model
                                accent: cardView.accent
                            }
                        }
                    }

                    RowLayout {
                        objectName: "codex-project-page-buttons"
                        visible: cardView.card.showMoreShown === true
                        Layout.fillWidth: true
                        spacing: 8
                        AbstractButton {
                            objectName: "codex-project-show-more-button"
                            Layout.fillWidth: true
                            implicitHeight: 34
                            leftPadding: 10
                            rightPadding: 10
                            Accessible.role: Accessible.Button
                            Accessible.name: cardView.card.showMoreTitle || ""
                            Accessible.description: cardView.card.showMoreProgress || ""
                            onClicked: if (cardView.projects) cardView.projects.showMoreConversations(cardView.card.id, cardView.card.archived === true)
                            background: Rectangle {
                                radius: 8
                                color: Qt.rgba(cardView.accent.r, cardView.accent.g, cardView.accent.b, 0.1)
                            }
                            contentItem: RowLayout {
                                spacing: 6
                                SymbolIcon { symbol: "ellipsis"; size: 12; color: cardView.accent }
                                Text {
                                    objectName: "codex-project-show-more-title"
                                    text: cardView.card.showMoreTitle || ""
                                    textFormat: Text.PlainText
                                    font: VantrelStyle.captionSemibold
                                    color: cardView.accent
                                }
                                Item { Layout.fillWidth: true }
                                Text {
                                    objectName: "codex-project-show-more-progress"
                                    text: cardView.card.showMoreProgress || ""
                                    textFormat: Text.PlainText
                                    font: VantrelStyle.captionSemibold
                                    color: Qt.rgba(1, 1, 1, 0.46)
                                }
                            }
                        }
                        AbstractButton {
                            objectName: "codex-project-show-all-button"
                            implicitWidth: 74
                            implicitHeight: 34
                            Accessible.role: Accessible.Button
                            Accessible.name: "All"
                            onClicked: if (cardView.projects) cardView.projects.showAllConversations(cardView.card.id, cardView.card.archived === true)
                            background: Rectangle {
                                radius: 8
                                color: Qt.rgba(cardView.accent.r, cardView.accent.g, cardView.accent.b, 0.1)
                            }
                            contentItem: Row {
                                spacing: 4
                                leftPadding: 14
                                topPadding: 10
                                SymbolIcon { symbol: "list.bullet"; size: 12; color: cardView.accent }
                                Text {
                                    text: "All"
                                    textFormat: Text.PlainText
                                    font: VantrelStyle.captionSemibold
                                    color: cardView.accent
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
