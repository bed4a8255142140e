// The selected Mac's security audit: refresh, blocks, retention, the last
// events and the lock-down with its confirmation. Every text and decision
// comes from the section's model.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantrel.Controller

ColumnLayout {
    id: section
    property string deviceId
    readonly property bool confirmationPresented: confirmation.visible

    function toneColor(tone) {
        if (tone === "red") return VantrelStyle.red
        if (tone === "green") return VantrelStyle.accentGreen
        if (tone === "orange") return VantrelStyle.orange
        return VantrelStyle.secondaryText
    }

    objectName: "security-monitor-section"
    spacing: 8

    SecurityMonitorModel {
        id: monitor
        deviceId: section.deviceId
    }

    SettingsSection {
        Layout.fillWidth: true
        title: monitor.header

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 10

            RowLayout {
                Layout.fillWidth: true
                SectionButton {
                    objectName: "security-refresh-button"
                    title: monitor.refreshTitle
                    symbol: monitor.refreshSymbol
                    enabled: monitor.refreshEnabled
                    onClicked: monitor.refresh()
                }
                Item { Layout.fillWidth: true }
                SymbolIcon {
                    symbol: "nosign"
                    color: section.toneColor(monitor.blockCountTone)
                    size: VantrelStyle.callout.pixelSize
                }
                Text {
                    objectName: "security-block-count"
                    text: monitor.blockCountText
                    textFormat: Text.PlainText
                    font: VantrelStyle.callout
                    color: section.toneColor(monitor.blockCountTone)
                }
            }

            RowLayout {
                objectName: "security-retention-row"
                Layout.fillWidth: true
                enabled: monitor.retentionEnabled
                spacing: 14

                SectionButton {
                    objectName: "security-increase-retention-button"
                    visible: monitor.retentionRedacted
                    title: "Increase Retention"
                    symbol: "calendar.badge.plus"
                    onClicked: monitor.increaseRetention()
                }
                SectionButton {
                    objectName: "security-increase-event-limit-button"
                    visible: monitor.retentionRedacted
                    title: "Increase Event Limit"
                    symbol: "list.bullet.rectangle"
                    onClicked: monitor.increaseEventLimit()
                }
                Text {
                    objectName: "security-retention-caption"
                    visible: monitor.showsRetentionCaptions
                    text: "Retention"
                    textFormat: Text.PlainText
                    font: VantrelStyle.callout
                    color: VantrelStyle.secondaryText
                }
                SectionButton {
                    id: retentionMenuButton
                    objectName: "security-retention-menu"
                    visible: !monitor.retentionRedacted
                    title: monitor.retentionLabel
                    symbol: "calendar.badge.clock"
                    onClicked: retentionChoices.open()
                    ChoicePopup {
                        id: retentionChoices
                        objectName: "security-retention-choices"
                        choices: monitor.retentionDayChoices
                        choicePrefix: "security-retention-days-"
                        onChosen: (value) => monitor.chooseRetentionDays(value)
                    }
                }
                Text {
                    objectName: "security-event-limit-caption"
                    visible: monitor.showsRetentionCaptions
                    text: "Max Events"
                    textFormat: Text.PlainText
                    font: VantrelStyle.callout
                    color: VantrelStyle.secondaryText
                }
                SectionButton {
                    objectName: "security-event-limit-menu"
                    visible: !monitor.retentionRedacted
                    title: monitor.maxEventsLabel
                    symbol: "list.bullet.rectangle"
                    onClicked: eventLimitChoices.open()
                    ChoicePopup {
                        id: eventLimitChoices
                        objectName: "security-event-limit-choices"
                        choices: monitor.maxEventChoices
                        choicePrefix: "security-event-limit-"
                        onChosen: (value) => monitor.chooseMaxEvents(value)
                    }
                }
                Item { Layout.fillWidth: true }
            }

            RowLayout {
                objectName: "security-retention-footnote"
                visible: monitor.footnote.length > 0
                spacing: 6
                SymbolIcon { symbol: "lock.iphone"; color: VantrelStyle.secondaryText; size: VantrelStyle.caption.pixelSize }
                Text {
                    Layout.fillWidth: true
                    text: monitor.footnote
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: VantrelStyle.caption
                    color: VantrelStyle.secondaryText
                }
            }

            SectionButton {
                objectName: "security-lock-down-button"
                title: "Lock Down Direct Access"
                symbol: "lock.trianglebadge.exclamationmark"
                destructive: true
                enabled: monitor.lockDownEnabled
                onClicked: confirmation.open()
            }

            Text {
                objectName: "security-empty-notice"
                Layout.fillWidth: true
                visible: monitor.showsEmptyNotice
                text: monitor.emptyNotice
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: VantrelStyle.callout
                color: VantrelStyle.secondaryText
            }

            Repeater {
                model: monitor.blocks
                delegate: RowLayout {
                    id: blockRow
                    required property var model
                    objectName: "security-block-row"
                    Layout.fillWidth: true
                    ColumnLayout {
                        spacing: 3
                        Text {
                            objectName: "security-block-address"
                            text: blockRow.model.ipAddress
                            textFormat: Text.PlainText
                            font: VantrelStyle.semibold16
                            color: VantrelStyle.primaryText
                        }
                        Text {
                            objectName: "security-block-expiry"
                            text: blockRow.model.expiryText
                            textFormat: Text.PlainText
                            font: VantrelStyle.caption
                            color: VantrelStyle.secondaryText
                        }
                    }
                    Item { Layout.fillWidth: true }
                    SectionButton {
                        objectName: "security-unblock-button"
                        title: "Unblock"
                        bordered: true
                        enabled: blockRow.model.unblockEnabled
                        onClicked: monitor.unblockPeer(blockRow.model.ipAddress)
                    }
                }
            }

            Repeater {
                model: monitor.events
                delegate: ColumnLayout {
                    id: eventRow
                    required property var model
                    objectName: "security-event-row"
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    Layout.bottomMargin: 4
                    spacing: 8

                    RowLayout {
                        Layout.fillWidth: true
                        SymbolIcon {
                            objectName: "security-event-symbol"
                            symbol: eventRow.model.symbol
                            color: VantrelStyle.primaryText
                            size: VantrelStyle.semibold16.pixelSize
                        }
                        Text {
                            objectName: "security-event-address"
                            text: eventRow.model.remoteAddress
                            textFormat: Text.PlainText
                            font: VantrelStyle.semibold16
                            color: VantrelStyle.primaryText
                        }
                        Item { Layout.fillWidth: true }
                        Text {
                            objectName: "security-event-outcome"
                            text: eventRow.model.outcomeText
                            textFormat: Text.PlainText
                            font: VantrelStyle.captionSemibold
                            color: section.toneColor(eventRow.model.outcomeTone)
                        }
                    }
                    Text {
                        objectName: "security-event-request"
                        Layout.fillWidth: true
                        text: eventRow.model.requestLine
                        textFormat: Text.PlainText
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        font: VantrelStyle.caption
                        color: VantrelStyle.secondaryText
                    }
                    Text {
                        objectName: "security-event-detail"
                        Layout.fillWidth: true
                        visible: eventRow.model.detail.length > 0
                        text: eventRow.model.detail
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: VantrelStyle.caption
                        color: VantrelStyle.secondaryText
                    }
                    RowLayout {
                        spacing: 10
                        SectionButton {
                            objectName: "security-block-hour-button"
                            title: "Block 1h"
                            symbol: "clock.badge.xmark"
                            bordered: true
                            enabled: eventRow.model.blockEnabled
                            onClicked: monitor.blockPeer(eventRow.model.remoteAddress, false)
                        }
                        SectionButton {
                            objectName: "security-block-forever-button"
                            title: "Block Forever"
                            symbol: "hand.raised.slash"
                            bordered: true
                            destructive: true
                            enabled: eventRow.model.blockEnabled
                            onClicked: monitor.blockPeer(eventRow.model.remoteAddress, true)
                        }
                    }
                    Text {
                        objectName: "security-event-time"
                        text: eventRow.model.occurredAt
                        textFormat: Text.PlainText
                        font: VantrelStyle.caption2
                        color: VantrelStyle.tertiaryText
                    }
                }
            }
        }
    }

    Text {
        objectName: "security-monitor-footer"
        Layout.fillWidth: true
        Layout.leftMargin: 6
        text: monitor.footer
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: VantrelStyle.caption
        color: VantrelStyle.secondaryText
    }

    // Either button closes it; only the destructive one starts the work.
    Popup {
        id: confirmation
        objectName: "security-lock-down-confirmation"
        modal: true
        focus: true
        // Centred in the window: the section can be taller than the window,
        // and its middle out of sight.
        parent: Overlay.overlay
        x: Math.round((parent.width - width) / 2)
        y: Math.round((parent.height - height) / 2)
        width: Math.min(360, Math.max(280, section.width - 24))
        padding: 18
        background: Rectangle { radius: 14; color: "#2c2c2e" }

        ColumnLayout {
            anchors.fill: parent
            spacing: 12
            Text {
                objectName: "security-lock-down-confirmation-title"
                Layout.fillWidth: true
                text: monitor.confirmTitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: VantrelStyle.semibold17
                color: VantrelStyle.primaryText
            }
            Text {
                Layout.fillWidth: true
                text: monitor.confirmMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: VantrelStyle.caption
                color: VantrelStyle.secondaryText
            }
            SectionButton {
                objectName: "security-lock-down-confirm-button"
                Layout.fillWidth: true
                title: monitor.confirmButton
                destructive: true
                bordered: true
                onClicked: {
                    confirmation.close()
                    monitor.lockDown()
                }
            }
            SectionButton {
                objectName: "security-lock-down-cancel-button"
                Layout.fillWidth: true
                title: "Cancel"
                bordered: true
                onClicked: confirmation.close()
            }
        }
    }
}
