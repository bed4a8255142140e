// The Codex workspace of a Codex app profile; `close` dismisses it.
// A place held for the view that fills it; it keeps the view's inputs and
// its starting state.
import QtQuick

Rectangle {
    objectName: "codex-workspace-view"
    property var model
    property var profile
    property var close: function() {}

    property string draftPrompt: ""
    property string selectedTab: "chat"
    property string sessionSearch: ""
    property bool codexActionsPresented: false
    property var commandEvents: []
    property string selectedCodexProjectId: ""
    property string newSessionProjectId: ""
    property var expandedProjectIds: []
    property var collapsedProjectIds: []
    property var expandedConversationLimits: ({})
    property bool codexAudioPanelVisible: false
    property bool archivesExpanded: false
    property bool promptShortcutsExpanded: false
    property bool promptEditorFocused: false
    property string clipboardImportMessage: ""
    readonly property string transcriptTextSizeKey: "vantrel.codexTranscriptTextSize.v2"
    readonly property string chatBottomAnchor: "codex-chat-bottom"
    readonly property color panel: Qt.rgba(0.065, 0.07, 0.078, 1)
    readonly property color panelStrong: Qt.rgba(0.095, 0.103, 0.116, 1)
    readonly property color codexAccent: Qt.rgba(0.2, 0.86, 0.92, 1)

    color: Qt.rgba(0.025, 0.028, 0.032, 1)
}
