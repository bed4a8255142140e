// The controller's account screen, laid over the main content: what this
// controller reaches, and the product's account, legal and support pages.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantrel.Controller

Rectangle {
    id: view
    objectName: "vantrel-account-center"
    signal done()
    color: VantrelStyle.background

    AccountCenterObject {
        id: screen
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        AbstractButton {
            objectName: "account-back-button"
            Layout.leftMargin: 12
            implicitWidth: 30
            implicitHeight: 30
            Accessible.name: "Back"
            // The bare chevron names itself on hover, as the list's glyphs do.
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.delay: 500
            ToolTip.text: "Back"
            background: Item {}
            contentItem: SymbolIcon {
                symbol: "chevron.left"
                size: VantrelStyle.medium18.pixelSize
                color: VantrelStyle.primaryText
            }
            onClicked: view.done()
        }

        ScrollView {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn

            ColumnLayout {
                x: (scroller.availableWidth - width) / 2
                width: Math.min(640, scroller.availableWidth - 40)
                spacing: 24

                Item { Layout.preferredHeight: 20 - parent.spacing }

                Rectangle {
                    objectName: "account-profile-card"
                    Layout.fillWidth: true
                    implicitHeight: card.implicitHeight + 32
                    radius: 16
                    color: Qt.rgba(1, 1, 1, 0.06)
                    border.color: Qt.rgba(1, 1, 1, 0.08)
                    border.width: 1

                    ColumnLayout {
                        id: card
                        anchors.fill: parent
                        anchors.margins: 16
                        spacing: 14

                        RowLayout {
                            spacing: 13
                            SettingsIconBadge {
                                icon: "person.crop.circle"
                                tint: VantrelStyle.accentBlue
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 3
                                Text {
                                    objectName: "account-profile-title"
                                    Layout.fillWidth: true
                                    text: screen.title
                                    textFormat: Text.PlainText
                                    font: VantrelStyle.semibold20
                                    color: VantrelStyle.primaryText
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: screen.description
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    font: VantrelStyle.callout
                                    color: VantrelStyle.secondaryText
                                }
                            }
                        }

                        RowLayout {
                            spacing: 8
                            AccountPill {
                                objectName: "account-computers-pill"
                                icon: screen.computersPill.icon
                                label: screen.computersPill.label
                            }
                            AccountPill {
                                objectName: "account-session-pill"
                                icon: screen.sessionPill.icon
                                label: screen.sessionPill.label
                            }
                        }
                    }
                }

                Repeater {
                    model: screen.sections
                    delegate: SettingsSection {
                        id: section
                        required property var model
                        Layout.fillWidth: true
                        title: section.model.title

                        Repeater {
                            model: section.model.rows
                            delegate: ColumnLayout {
                                id: row
                                required property var model
                                required property int index
                                Layout.fillWidth: true
                                spacing: 0
                                Rectangle {
                                    visible: row.index > 0
                                    Layout.fillWidth: true
                                    Layout.leftMargin: 43
                                    implicitHeight: 1
                                    color: Qt.rgba(1, 1, 1, 0.1)
                                }
                                AccountActionRow {
                                    accessibilityIdentifier: row.model.identifier
                                    icon: row.model.icon
                                    tint: VantrelStyle[row.model.tint]
                                    title: row.model.title
                                    subtitle: row.model.subtitle
                                    onClicked: screen.openLink(row.model.link)
                                }
                            }
                        }
                    }
                }

                AccountActionRow {
                    visible: screen.signedIn
                    Layout.fillWidth: true
                    accessibilityIdentifier: "account-sign-out-button"
                    icon: "rectangle.portrait.and.arrow.right"
                    tint: VantrelStyle.orange
                    title: "Log Out"
                    subtitle: "Sign this controller out of its Vantrel account"
                    onClicked: screen.signOut()
                }

                SettingsInlineNotice {
                    objectName: "account-status-notice"
                    visible: screen.accountStatus.length > 0
                    text: screen.accountStatus
                }

                Item { Layout.preferredHeight: 20 - parent.spacing }
            }
        }
    }
}
