// The banner area above the agent's controller window: at most one banner,
// the update log's while update recovery blocks manual delivery, else the
// offered release's; and the modal alert the banners wait on. What shows
// comes from `banners` (kind, texts, fill, the button's state).
import QtQuick
import QtQuick.Controls
import Vantrel.Controller

Item {
    id: area
    objectName: "mac-agent-update-banner-area"
    property QtObject banners: null
    readonly property bool showing: banners !== null && banners.kind !== "none"

    height: showing ? banner.implicitHeight : 0
    clip: true
    Behavior on height { NumberAnimation { duration: 180; easing.type: Easing.InOutQuad } }

    // Enters and leaves from the top edge, fading.
    Rectangle {
        id: banner
        objectName: area.banners ? area.banners.identifier : ""
        width: area.width
        implicitHeight: content.height + 8 + 7
        height: implicitHeight
        y: area.showing ? 0 : -height
        opacity: area.showing ? 1 : 0
        visible: opacity > 0
        Behavior on y { NumberAnimation { duration: 180; easing.type: Easing.InOutQuad } }
        Behavior on opacity { NumberAnimation { duration: 180; easing.type: Easing.InOutQuad } }
        color: Qt.rgba(0, 0, 0, 0.96)
        Accessible.role: Accessible.Grouping
        Accessible.name: area.banners ? area.banners.buttonText : ""

        // The row: button and text centred on each other, padded 8 above
        // and 7 below.
        Item {
            id: content
            x: 10
            y: 8
            width: banner.width - 20
            height: Math.max(button.height, beside.visible ? beside.height : 0)
        }

        Rectangle {
            id: button
            objectName: area.banners && area.banners.buttonIdentifier !== "" ? area.banners.buttonIdentifier
                                                                              : "mac-agent-update-banner-button"
            x: content.x
            anchors.verticalCenter: content.verticalCenter
            width: label.implicitWidth + 20
            height: label.implicitHeight + 12
            radius: 6
            color: area.banners ? area.banners.buttonFill : "transparent"
            enabled: area.banners !== null && area.banners.buttonEnabled
            opacity: enabled ? 1 : 0.55
            property string text: area.banners ? area.banners.buttonText : ""
            Accessible.role: Accessible.Button
            Accessible.name: text
            Accessible.description: area.banners ? area.banners.buttonHelp : ""
            Accessible.onPressAction: if (enabled) area.banners.pressButton()
            ToolTip.visible: press.containsMouse && ToolTip.text !== ""
            ToolTip.text: area.banners ? area.banners.buttonHelp : ""

            Row {
                id: label
                anchors.centerIn: parent
                spacing: 7
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: area.banners ? area.banners.buttonIcon : ""
                    size: 14
                    color: "white"
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: button.text
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    color: "white"
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                }
            }
            MouseArea {
                id: press
                anchors.fill: parent
                hoverEnabled: true
                onClicked: area.banners.pressButton()
            }
        }

        Text {
            id: beside
            objectName: "mac-agent-update-banner-text"
            x: button.x + button.width + 10
            anchors.verticalCenter: content.verticalCenter
            width: Math.max(0, content.x + content.width - x)
            visible: area.banners !== null && area.banners.hasText
            text: area.banners ? area.banners.text : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: area.banners ? area.banners.textLines : 1
            elide: Text.ElideRight
            color: Qt.rgba(1, 1, 1, area.banners ? area.banners.textOpacity : 0.8)
            font.pixelSize: 11
            font.weight: Font.Medium
        }

        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Qt.rgba(1, 1, 1, 0.11)
        }
    }

    // Modal until OK: the banners' work waits for it.
    Dialog {
        id: alert
        objectName: "mac-agent-update-alert"
        parent: Overlay.overlay
        x: parent ? (parent.width - width) / 2 : 0
        y: 80
        width: parent ? Math.min(parent.width - 40, 420) : 420
        padding: 16
        modal: true
        closePolicy: Popup.NoAutoClose
        visible: area.banners !== null && area.banners.alertPresented
        palette.window: "#1c1c1e"
        palette.windowText: VantrelStyle.primaryText
        palette.button: Qt.rgba(1, 1, 1, 0.12)
        palette.buttonText: VantrelStyle.primaryText

        header: Text {
            objectName: "mac-agent-update-alert-title"
            text: area.banners ? area.banners.alertMessage : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            leftPadding: 16
            rightPadding: 16
            topPadding: 16
            color: VantrelStyle.primaryText
            font.pixelSize: 15
            font.weight: Font.DemiBold
        }
        contentItem: Text {
            objectName: "mac-agent-update-alert-text"
            text: area.banners ? area.banners.alertInformativeText : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: VantrelStyle.primaryText
            font: VantrelStyle.callout
        }
        footer: DialogButtonBox {
            background: null
            DetailActionButton {
                objectName: "mac-agent-update-alert-ok-button"
                title: "OK"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                onClicked: area.banners.dismissAlert()
            }
        }
    }
}
