// Frames one switcher row; green while its window, app or pin is active.
import QtQuick
import QtQuick.Layouts

Rectangle {
    id: card
    property bool active: false
    // Unframed rows sit flat in their list.
    property bool framed: true
    default property alias content: holder.data

    Layout.fillWidth: true
    implicitHeight: holder.implicitHeight + (framed ? 14 : 0)
    radius: 8
    color: !framed ? "transparent" : active ? Qt.rgba(0.188, 0.82, 0.345, 0.14) : Qt.rgba(0.922, 0.922, 0.961, 0.08)
    border.width: framed ? 1 : 0
    border.color: active ? Qt.rgba(0.188, 0.82, 0.345, 0.45) : Qt.rgba(0.922, 0.922, 0.961, 0.1)
    ColumnLayout {
        id: holder
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: card.framed ? 10 : 0
        anchors.topMargin: card.framed ? 7 : 0
        spacing: 0
    }
}
