// One transcript message's text as markdown blocks. The text is host data:
// it is shown as plain text only, and a link opens only through
// `linkOpener(url)` when the user clicks it.
import QtQuick

Column {
    id: root
    objectName: "codex-markdown-text"
    property string text
    property string textSize: "medium"
    property var linkOpener: function(url) {}

    Text {
        width: root.width
        text: root.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Qt.rgba(1, 1, 1, 0.82)
    }
}
