// A count on a faint capsule.
import QtQuick

Rectangle {
    id: badge
    objectName: "launcher-count-badge"
    property int count: 0

    implicitWidth: label.implicitWidth + 14
    implicitHeight: label.implicitHeight + 4
    radius: height / 2
    color: Qt.rgba(0.922, 0.922, 0.961, 0.12)
    Text {
        id: label
        anchors.centerIn: parent
        text: String(badge.count)
        textFormat: Text.PlainText
        font: VantrelStyle.captionSemibold
        color: VantrelStyle.secondaryText
    }
}
