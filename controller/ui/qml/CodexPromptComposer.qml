// The prompt composer: the editor bound to the workspace's draft, the
// paste, attach, clear and send buttons, and the clipboard import line.
import QtQuick
import QtQuick.Dialogs
import QtQuick.Layouts
import Vantrel.Controller

ColumnLayout {
    id: composer
    objectName: "codex-prompt-composer"
    property var workspace
    property var app
    property bool landscape: false
    // A short window: the editor starts at one line and grows with the
    // draft, leaving the chat above it the room to show its cards.
    property bool compact: false

    readonly property color panelStrong: VantrelStyle.codexPanelStrong
    readonly property color codexAccent: VantrelStyle.codexAccent
    readonly property string importMessage: workspace ? workspace.clipboardImportMessage : ""

    CodexChatFlows {
        id: flows
        app: composer.app ? composer.app : null
        workspace: composer.workspace ? composer.workspace : null
    }

    spacing: compact ? 4 : 8

    component GridButton: Rectangle {
        id: button
        property string title
        property string symbol
        property bool prominent: false
        signal clicked()
        Layout.fillWidth: true
        Layout.minimumWidth: 72
        implicitHeight: composer.compact ? 32 : 36
        radius: 8
        opacity: enabled ? 1 : 0.45
        color: prominent ? composer.codexAccent : Qt.rgba(1, 1, 1, 0.12)
        Accessible.role: Accessible.Button
        Accessible.onPressAction: if (enabled) clicked()
        Row {
            anchors.centerIn: parent
            spacing: 5
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                symbol: button.symbol
                size: 13
                color: button.prominent ? "black" : Qt.rgba(1, 1, 1, 0.84)
            }
            Text {
                text: button.title
                textFormat: Text.PlainText
                font: VantrelStyle.captionSemibold
                color: button.prominent ? "black" : Qt.rgba(1, 1, 1, 0.84)
            }
        }
        MouseArea { anchors.fill: parent; enabled: button.enabled; onClicked: button.clicked() }
    }

    Rectangle {
        id: editorFrame
        Layout.fillWidth: true
        readonly property real fullHeight: composer.landscape ? 112 : 96
        implicitHeight: composer.compact ? Math.min(fullHeight, Math.max(40, editor.implicitHeight + 16)) : fullHeight
        radius: 8
        color: composer.panelStrong
        border.width: 1
        border.color: flows.outlineAccent
                      ? Qt.rgba(composer.codexAccent.r, composer.codexAccent.g, composer.codexAccent.b, 0.42)
                      : Qt.rgba(1, 1, 1, 0.10)

        Flickable {
            id: scroller
            anchors.fill: parent
            anchors.leftMargin: 9
            anchors.rightMargin: 9
            anchors.topMargin: 8
            anchors.bottomMargin: 8
            contentWidth: width
            contentHeight: editor.implicitHeight
            clip: true
            TextEdit {
                id: editor
                objectName: "codex-prompt-editor"
                width: scroller.width
                text: composer.workspace ? composer.workspace.draftPrompt : ""
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font: VantrelStyle.body
                color: "white"
                selectionColor: composer.codexAccent
                inputMethodHints: Qt.ImhNoPredictiveText
                Accessible.role: Accessible.EditableText
                Accessible.name: "Message desktop Codex"
                onTextChanged: {
                    if (composer.workspace && composer.workspace.draftPrompt !== text)
                        composer.workspace.draftPrompt = text
                }
                onActiveFocusChanged: {
                    if (composer.workspace && composer.workspace.promptEditorFocused !== activeFocus)
                        composer.workspace.promptEditorFocused = activeFocus
                }
            }
        }
        Text {
            objectName: "codex-prompt-placeholder"
            visible: flows.placeholderShown
            x: 15
            y: 16
            text: "Message desktop Codex..."
            textFormat: Text.PlainText
            font: VantrelStyle.body
            color: Qt.rgba(1, 1, 1, 0.34)
        }
        // A tap anywhere on the editor focuses it; the editor still gets the tap.
        TapHandler { onTapped: { flows.focusEditor(); editor.forceActiveFocus() } }
    }

    Connections {
        target: composer.workspace ? composer.workspace : null
        ignoreUnknownSignals: true
        function onStateChanged() {
            if (composer.workspace.promptEditorFocused && !editor.activeFocus) editor.forceActiveFocus()
        }
    }

    GridLayout {
        Layout.fillWidth: true
        columns: 3
        columnSpacing: 8
        rowSpacing: composer.compact ? 4 : 8

        GridButton {
            objectName: "codex-paste-iphone-clipboard-button"
            title: "Paste In"
            symbol: "doc.on.clipboard"
            Accessible.name: "Paste iPhone Clipboard into prompt"
            onClicked: flows.pasteClipboard()
        }
        GridButton {
            objectName: "codex-paste-prompt-button"
            title: "Paste"
            symbol: "doc.on.doc"
            Accessible.name: "Paste iPhone Clipboard into prompt"
            onClicked: flows.pasteClipboard()
        }
        GridButton {
            objectName: "codex-attach-media-button"
            title: "Attach"
            symbol: "paperclip"
            enabled: flows.attachEnabled
            Accessible.name: "Attach iPhone photos or videos to Codex"
            Accessible.description: flows.uploading ? Math.round(flows.uploadProgress * 100) + "%" : ""
            onClicked: picker.open()
            Rectangle {
                objectName: "codex-attach-progress"
                visible: flows.uploading
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                height: 3
                radius: 1.5
                width: parent.width * Math.max(0, Math.min(1, flows.uploadProgress))
                color: composer.codexAccent
            }
        }
        GridButton {
            objectName: "codex-clear-prompt-button"
            title: "Clear"
            symbol: "xmark"
            enabled: flows.clearEnabled
            Accessible.name: "Clear Prompt"
            onClicked: flows.clearDraft()
        }
        GridButton {
            objectName: "codex-send-prompt-button"
            title: flows.sendTitle
            symbol: "arrow.up"
            prominent: true
            enabled: flows.sendEnabled
            Accessible.name: flows.sendTitle
            onClicked: if (composer.workspace) composer.workspace.sendDraft(true)
        }
    }

    Text {
        objectName: "codex-clipboard-import-message"
        visible: composer.importMessage.length > 0
        Layout.fillWidth: true
        text: composer.importMessage
        textFormat: Text.PlainText
        font: VantrelStyle.caption2
        color: Qt.rgba(1, 1, 1, 0.62)
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "codex-attach-error"
        visible: flows.attachError.length > 0
        Layout.fillWidth: true
        text: flows.attachError
        textFormat: Text.PlainText
        font: VantrelStyle.caption2
        color: VantrelStyle.red
        wrapMode: Text.Wrap
    }

    FileDialog {
        id: picker
        title: "Attach"
        fileMode: FileDialog.OpenFiles
        nameFilters: ["Photos and videos (*.jpg *.jpeg *.png *.heic *.heif *.gif *.webp *.tif *.tiff *.bmp *.mov *.mp4 *.m4v *.avi *.mkv *.webm *.3gp)"]
        onAccepted: flows.attach(selectedFiles)
    }
}
