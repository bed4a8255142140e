// The account row that closes a saved-route group: signed in or not, and
// whether the account is being checked.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

AbstractButton {
    id: account
    // The presenter's account row.
    property var row: ({})
    readonly property color backgroundTint: VantrelStyle[row.backgroundColour || "secondaryText"]

    objectName: row.identifier || "private-mesh-account-login-button"
    Layout.fillWidth: true
    Accessible.name: row.title || ""
    topPadding: 8
    bottomPadding: 8
    leftPadding: 10
    rightPadding: 10
    background: Rectangle {
        radius: 8
        color: Qt.rgba(account.backgroundTint.r, account.backgroundTint.g, account.backgroundTint.b,
                       account.row.backgroundOpacity || 0.08)
    }
    contentItem: RowLayout {
        spacing: 12
        SymbolIcon {
            Layout.preferredWidth: 26
            Layout.preferredHeight: 26
            symbol: account.row.systemImage || ""
            size: 20
            color: VantrelStyle[account.row.symbolColour || "secondaryText"]
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "account-row-title"
                Layout.fillWidth: true
                text: account.row.title || ""
                textFormat: Text.PlainText
                font: Qt.font({ pixelSize: VantrelStyle.callout.pixelSize, weight: Font.DemiBold })
                color: VantrelStyle.primaryText
            }
            Text {
                objectName: "account-row-detail"
                Layout.fillWidth: true
                text: account.row.detail || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: VantrelStyle.caption
                color: VantrelStyle.secondaryText
            }
        }
        Item { Layout.minimumWidth: 8 }
        BusyIndicator {
            objectName: "account-row-spinner"
            visible: account.row.showsSpinner === true
            running: visible
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
        }
        SymbolIcon {
            objectName: "account-row-chevron"
            visible: account.row.showsSpinner !== true
            symbol: "chevron.right"
            size: VantrelStyle.captionSemibold.pixelSize
            color: VantrelStyle.tertiaryText
        }
    }
}
