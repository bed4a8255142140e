// The launcher's search line: a magnifying glass, the field and, while it
// holds text, a button that clears it. `text` is the owner's search text;
// each edit comes back through `edited`.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    id: bar
    property string text
    property string placeholderText
    property string fieldName: "launcher-search-field"
    property string clearName: "launcher-clear-search-button"
    signal edited(string text)

    Layout.fillWidth: true
    implicitHeight: 42
    radius: 8
    color: Qt.rgba(0.922, 0.922, 0.961, 0.12)
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 11
        anchors.rightMargin: 11
        spacing: 8
        SymbolIcon { symbol: "magnifyingglass"; size: 14; color: VantrelStyle.secondaryText }
        TextField {
            objectName: bar.fieldName
            Layout.fillWidth: true
            placeholderText: bar.placeholderText
            placeholderTextColor: VantrelStyle.placeholderText
            text: bar.text
            onTextEdited: bar.edited(text)
            inputMethodHints: Qt.ImhNoPredictiveText
            color: VantrelStyle.primaryText
            background: Item {}
        }
        SheetIconButton {
            objectName: bar.clearName
            visible: bar.text !== ""
            symbol: "xmark.circle.fill"
            Accessible.name: "Clear Search"
            onClicked: bar.edited("")
        }
    }
}
