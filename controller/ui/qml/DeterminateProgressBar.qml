// A thin determinate bar, drawn (like the audio panel's): the style's
// controls keep images Qt Quick never frees.
import QtQuick
import QtQuick.Layouts

Rectangle {
    id: bar
    // 0 to 1; anything outside shows as its nearest end.
    property real value: 0

    Layout.fillWidth: true
    implicitHeight: 6
    radius: 3
    color: Qt.rgba(0.5, 0.5, 0.5, 0.3)
    Accessible.role: Accessible.ProgressBar
    Rectangle {
        width: parent.width * Math.max(0, Math.min(1, bar.value || 0))
        height: parent.height
        radius: parent.radius
        color: VantrelStyle.accentBlue
    }
}
