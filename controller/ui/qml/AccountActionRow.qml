// A whole-row button: `clicked` is its action, and a press anywhere in the
// row counts.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: row
    property string icon
    property color tint: VantrelStyle.accentBlue
    property string title
    property string subtitle
    property string accessibilityIdentifier
    signal clicked()

    objectName: accessibilityIdentifier
    Layout.fillWidth: true
    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    AbstractButton {
        id: button
        anchors.fill: parent
        Accessible.name: row.title
        topPadding: 6
        bottomPadding: 6
        leftPadding: 0
        rightPadding: 0
        background: Item {}
        onClicked: row.clicked()

        contentItem: RowLayout {
            spacing: 13
            SettingsIconBadge { icon: row.icon; tint: row.tint }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    objectName: "account-row-title"
                    Layout.fillWidth: true
                    text: row.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: VantrelStyle.bodyMedium
                    color: VantrelStyle.primaryText
                }
                Text {
                    objectName: "account-row-subtitle"
                    Layout.fillWidth: true
                    text: row.subtitle
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: VantrelStyle.caption
                    color: VantrelStyle.secondaryText
                }
            }
            Item { Layout.minimumWidth: 10 }
            SymbolIcon {
                symbol: "chevron.right"
                color: VantrelStyle.tertiaryText
                size: VantrelStyle.captionSemibold.pixelSize
            }
        }
    }
}
