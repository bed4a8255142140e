// The support card for the model's last message: code, summary, fix, the
// full message on demand, and copy and contact actions; a success or
// progress report shows as one plain line instead. Hidden while the message
// is none the support filter lets through.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantrel.Controller

Item {
    id: card
    objectName: "session-status-message"
    property bool detailsExpanded: false
    // A screen may place the one-line report and the fault card apart.
    property bool showsStatusLine: true
    property bool showsFault: true
    readonly property bool showingFault: showsFault && diagnostic.shown
    readonly property bool showingStatusLine: showsStatusLine && !diagnostic.shown && diagnostic.statusLine.length > 0

    visible: showingFault || showingStatusLine
    Layout.fillWidth: true
    implicitWidth: showingFault ? column.implicitWidth : statusLine.implicitWidth
    implicitHeight: !visible ? 0 : (showingFault ? column.implicitHeight : statusLine.implicitHeight) + 8

    SupportCardObject {
        id: diagnostic
    }

    // A success or progress report: one plain line, no fault to fix.
    RowLayout {
        id: statusLine
        objectName: "session-status-line"
        visible: card.showingStatusLine
        y: 4
        width: card.width
        spacing: 10
        SymbolIcon {
            Layout.alignment: Qt.AlignTop
            symbol: "info.circle"
            color: VantrelStyle.accentBlue
            size: 16
        }
        Text {
            objectName: "session-status-line-text"
            Layout.fillWidth: true
            text: diagnostic.statusLine
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: VantrelStyle.callout
            color: VantrelStyle.primaryText
        }
    }

    ColumnLayout {
        id: column
        visible: card.showingFault
        y: 4
        width: card.width
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            SymbolIcon {
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 22
                symbol: "exclamationmark.triangle.fill"
                color: VantrelStyle.orange
                size: 20
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    objectName: "support-diagnostic-code"
                    Layout.fillWidth: true
                    text: diagnostic.code
                    textFormat: Text.PlainText
                    font.family: "monospace"
                    font.pixelSize: VantrelStyle.caption.pixelSize
                    font.weight: Font.DemiBold
                    color: VantrelStyle.orange
                }
                Text {
                    objectName: "support-diagnostic-summary"
                    Layout.fillWidth: true
                    text: diagnostic.summary
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: VantrelStyle.callout
                    color: VantrelStyle.primaryText
                }
            }
        }

        ColumnLayout {
            objectName: "support-diagnostic-fix"
            visible: diagnostic.steps.count > 0
            Layout.fillWidth: true
            Layout.leftMargin: 2
            spacing: 6
            RowLayout {
                spacing: 6
                SymbolIcon {
                    symbol: "wrench.and.screwdriver"
                    size: VantrelStyle.captionSemibold.pixelSize
                }
                Text {
                    text: "Recommended Fix"
                    textFormat: Text.PlainText
                    font: VantrelStyle.captionSemibold
                    color: VantrelStyle.primaryText
                }
            }
            // Steps come and go with the message: a positioner takes a
            // removed one at once, where a layout can still hold it through
            // its pass.
            Column {
                id: steps
                Layout.fillWidth: true
                spacing: 6
                Repeater {
                    model: diagnostic.steps
                    delegate: Text {
                        required property string step
                        objectName: "support-diagnostic-step"
                        width: steps.width
                        text: step
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: VantrelStyle.caption
                        color: VantrelStyle.secondaryText
                    }
                }
            }
            TextEdit {
                objectName: "support-diagnostic-help"
                Layout.fillWidth: true
                text: diagnostic.helpURL
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                font.family: "monospace"
                font.pixelSize: VantrelStyle.caption.pixelSize
                color: VantrelStyle.secondaryText
            }
        }

        RowLayout {
            spacing: 8
            Button {
                objectName: "copy-route-diagnostic-button"
                background: Rectangle {
                    implicitHeight: 30
                    radius: 8
                    color: Qt.rgba(1, 1, 1, parent.down ? 0.16 : 0.1)
                    border.color: Qt.rgba(1, 1, 1, 0.14)
                    border.width: 1
                }
                text: diagnostic.copyLabel
                onClicked: diagnostic.copy()
                contentItem: Row {
                    spacing: 6
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: diagnostic.copyIcon
                        size: VantrelStyle.caption.pixelSize
                    }
                    Text {
                        objectName: "copy-route-diagnostic-label"
                        anchors.verticalCenter: parent.verticalCenter
                        text: diagnostic.copyLabel
                        textFormat: Text.PlainText
                        font: VantrelStyle.callout
                        color: VantrelStyle.primaryText
                    }
                }
            }
            Button {
                objectName: "contact-route-support-button"
                background: Rectangle {
                    implicitHeight: 30
                    radius: 8
                    color: Qt.rgba(1, 1, 1, parent.down ? 0.16 : 0.1)
                    border.color: Qt.rgba(1, 1, 1, 0.14)
                    border.width: 1
                }
                text: "Contact Developer Team"
                onClicked: diagnostic.contact()
                contentItem: Row {
                    spacing: 6
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "envelope"
                        size: VantrelStyle.caption.pixelSize
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Contact Developer Team"
                        textFormat: Text.PlainText
                        font: VantrelStyle.callout
                        color: VantrelStyle.primaryText
                    }
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            AbstractButton {
                objectName: "support-diagnostic-details-button"
                Accessible.name: "Details"
                background: Item {}
                onClicked: card.detailsExpanded = !card.detailsExpanded
                contentItem: Row {
                    spacing: 6
                    Text {
                        text: "Details"
                        textFormat: Text.PlainText
                        font: VantrelStyle.callout
                        color: VantrelStyle.accentBlue
                    }
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: card.detailsExpanded ? "chevron.up.chevron.down" : "chevron.right"
                        color: VantrelStyle.accentBlue
                        size: VantrelStyle.caption2.pixelSize
                    }
                }
            }
            TextEdit {
                objectName: "support-diagnostic-details"
                visible: card.detailsExpanded
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: diagnostic.fullMessage
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font: VantrelStyle.caption
                color: VantrelStyle.secondaryText
            }
        }

        Text {
            objectName: "support-diagnostic-note"
            Layout.fillWidth: true
            text: diagnostic.note
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: VantrelStyle.caption2
            color: VantrelStyle.secondaryText
        }
    }
}
