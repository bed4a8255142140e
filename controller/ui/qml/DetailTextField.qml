// A text field on the dark scheme.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

TextField {
    Layout.fillWidth: true
    color: VantrelStyle.primaryText
    placeholderTextColor: VantrelStyle.placeholderText
    font: VantrelStyle.callout
    background: Rectangle {
        radius: 8
        color: Qt.rgba(1, 1, 1, 0.06)
        border.color: Qt.rgba(1, 1, 1, 0.12)
    }
}
