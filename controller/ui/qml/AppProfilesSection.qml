// The host's app profiles, shown while its snapshot is known: one row per
// profile with its running line, the open button (its id goes to
// `openProfile`) and, for a general profile, the focus/launch button.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantrel.Controller

ColumnLayout {
    id: section
    objectName: "app-profiles-section"
    property var model
    property var snapshot
    property string preparingProfileId
    property var openProfile: function(profileId) {}

    visible: profiles.sectionShown
    spacing: 0

    AppProfiles {
        id: profiles
        app: section.model ? section.model : null
        preparingProfileId: section.preparingProfileId
    }

    SettingsSection {
        Layout.fillWidth: true
        title: "Dedicated App Sessions"

        // Rows come and go with every change of the snapshot: a positioner
        // takes a removed row at once, where a layout can still hold it
        // through its pass.
        Column {
            id: profileRows
            Layout.fillWidth: true
            spacing: 10

            Repeater {
                model: profiles.rows

                ColumnLayout {
                    id: row
                    objectName: "app-profile-row"
                    required property var model
                    width: profileRows.width
                    spacing: 8

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8

                        SymbolIcon {
                            Layout.preferredWidth: 30
                            symbol: row.model.systemImage
                            size: 22
                            color: row.model.accent
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                objectName: "app-profile-title"
                                Layout.fillWidth: true
                                text: row.model.displayName
                                textFormat: Text.PlainText
                                font: VantrelStyle.semibold17
                                color: VantrelStyle.primaryText
                                elide: Text.ElideRight
                            }
                            Text {
                                objectName: "app-profile-status"
                                Layout.fillWidth: true
                                text: row.model.statusText
                                textFormat: Text.PlainText
                                font: VantrelStyle.caption
                                color: VantrelStyle.secondaryText
                            }
                        }
                        SymbolIcon {
                            objectName: "app-profile-frontmost-marker"
                            visible: row.model.frontmost
                            symbol: "smallcircle.filled.circle"
                            size: 16
                            color: VantrelStyle.accentGreen
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8

                        DetailActionButton {
                            objectName: row.model.openIdentifier
                            Layout.topMargin: 0
                            Layout.preferredWidth: 1
                            title: row.model.openTitle
                            symbol: row.model.openSymbol
                            fill: row.model.accent
                            enabled: row.model.openEnabled
                            onClicked: section.openProfile(row.model.id)
                        }
                        DetailActionButton {
                            objectName: "app-profile-focus-button"
                            Layout.topMargin: 0
                            Layout.preferredWidth: 1
                            visible: row.model.focusShown
                            title: row.model.focusTitle
                            symbol: row.model.focusSymbol
                            enabled: row.model.focusEnabled
                            Accessible.name: row.model.focusAccessibilityLabel
                            onClicked: profiles.focusProfile(row.model.id)
                        }
                    }
                }
            }
        }
    }

    DetailSectionFooter {
        objectName: "app-profiles-footer"
        text: "Open a phone-native control surface for an installed Mac app. Codex Control uses your desktop Codex app; it is not a replacement client."
    }
}
