// The controller's settings screen, laid over the main content: what the
// presenter lays out, section by section. Every change takes effect at once.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantrel.Controller

Rectangle {
    id: view
    objectName: "connection-settings-view"
    signal done()
    color: VantrelStyle.background

    ConnectionSettingsObject {
        id: screen
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        AbstractButton {
            objectName: "settings-back-button"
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
                width: Math.min(600, scroller.availableWidth - 40)
                spacing: 24

                Item { Layout.preferredHeight: 20 - parent.spacing }

                Repeater {
                    model: screen.sections
                    delegate: SettingsSection {
                        id: section
                        required property var model
                        Layout.fillWidth: true
                        title: section.model.title

                        Repeater {
                            model: section.model.rows
                            delegate: Loader {
                                id: row
                                required property var model
                                Layout.fillWidth: true
                                sourceComponent: row.model.kind === "toggle" ? toggleRow
                                               : row.model.kind === "menu" ? menuRow
                                               : row.model.kind === "warning" ? warningRow : dividerRow

                                Component {
                                    id: toggleRow
                                    SettingsToggleRow {
                                        objectName: row.model.identifier
                                        icon: row.model.icon
                                        tint: VantrelStyle[row.model.tint]
                                        title: row.model.title
                                        subtitle: row.model.subtitle
                                        isOn: row.model.isOn
                                        // Later: the change updates the rows while this one is still in its handler.
                                        onToggled: on => Qt.callLater(screen.setControl, row.model.control, on)
                                    }
                                }
                                Component {
                                    id: menuRow
                                    SettingsMenuRow {
                                        objectName: row.model.identifier
                                        icon: row.model.icon
                                        tint: VantrelStyle[row.model.tint]
                                        title: row.model.title
                                        value: row.model.subtitle

                                        Repeater {
                                            model: screen.qualityChoices
                                            delegate: MenuItem {
                                                id: choice
                                                required property var model
                                                objectName: "video-quality-choice-" + model.identifier
                                                text: model.label
                                                contentItem: RowLayout {
                                                    spacing: 8
                                                    Text {
                                                        Layout.fillWidth: true
                                                        text: choice.model.label
                                                        textFormat: Text.PlainText
                                                        font: VantrelStyle.body
                                                        color: VantrelStyle.primaryText
                                                    }
                                                    SymbolIcon {
                                                        objectName: "video-quality-checkmark"
                                                        visible: choice.model.checked
                                                        symbol: "checkmark"
                                                        size: VantrelStyle.caption.pixelSize
                                                    }
                                                }
                                                onTriggered: Qt.callLater(screen.selectVideoQuality,
                                                                          choice.model.identifier)
                                            }
                                        }
                                    }
                                }
                                Component {
                                    id: warningRow
                                    SettingsInlineWarning {
                                        objectName: row.model.identifier
                                        text: row.model.subtitle
                                    }
                                }
                                Component {
                                    id: dividerRow
                                    Item {
                                        implicitHeight: 9
                                        Rectangle {
                                            x: 43
                                            y: 4
                                            width: parent.width - 43
                                            height: 1
                                            color: Qt.rgba(1, 1, 1, 0.1)
                                        }
                                    }
                                }
                            }
                        }
                    }
                }

                SettingsInlineNotice {
                    objectName: "settings-save-notice"
                    visible: screen.saveNotice.length > 0
                    text: screen.saveNotice
                    symbol: "exclamationmark.triangle.fill"
                    accent: VantrelStyle.orange
                }

                Item { Layout.preferredHeight: 20 - parent.spacing }
            }
        }
    }
}
