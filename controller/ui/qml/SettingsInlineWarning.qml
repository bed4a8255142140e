// The notice in orange, with 10 more above it outside the tint.
import QtQuick
import QtQuick.Layouts

Item {
    id: warning
    property string text

    Layout.fillWidth: true
    implicitWidth: card.implicitWidth
    implicitHeight: card.implicitHeight + 10

    SettingsInlineNotice {
        id: card
        y: 10
        width: parent.width
        text: warning.text
        symbol: "exclamationmark.triangle.fill"
        accent: VantrelStyle.orange
    }
}
