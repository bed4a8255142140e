// A row with a pull-down menu of the caller's entries; it shows `value` and
// never decides what a choice does.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

RowLayout {
    id: row
    property string icon
    property color tint: VantrelStyle.accentBlue
    property string title
    property string value
    default property alias menuContent: menu.contentData

    spacing: 13
    Layout.fillWidth: true
    Layout.topMargin: 6
    Layout.bottomMargin: 6

    SettingsIconBadge { icon: row.icon; tint: row.tint }

    Text {
        objectName: "settings-row-title"
        Layout.fillWidth: true
        text: row.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font: VantrelStyle.bodyMedium
        color: VantrelStyle.primaryText
    }

    Item { Layout.minimumWidth: 10 }

    AbstractButton {
        id: menuButton
        objectName: "settings-row-menu"
        // Its ideal size, never stretched or wrapped.
        Layout.preferredWidth: implicitWidth
        Layout.minimumWidth: implicitWidth
        Accessible.name: row.title
        onClicked: menu.popup(menuButton, 0, menuButton.height)

        contentItem: Row {
            spacing: 4
            Text {
                objectName: "settings-row-value"
                anchors.verticalCenter: parent.verticalCenter
                text: row.value
                textFormat: Text.PlainText
                font: VantrelStyle.body
                color: VantrelStyle.secondaryText
            }
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                symbol: "chevron.up.chevron.down"
                color: VantrelStyle.secondaryText
                size: VantrelStyle.caption2.pixelSize
            }
        }

        Menu { id: menu }
    }
}
