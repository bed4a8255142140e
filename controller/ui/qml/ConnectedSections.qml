// The connected host's sections, in order: Connection, app profiles,
// Screen and Controls, windows, running apps and Diagnostics. Texts and
// enablement come from `detail` (DeviceDetailObject).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ColumnLayout {
    id: sections
    objectName: "connected-sections"

    property var detail
    readonly property var app: detail ? detail.app : null
    // Shared by the windows and running-apps lists.
    property string launcherSearchText: ""
    property bool windowsExpanded: true
    property bool runningAppsExpanded: true
    // A section just opened, for the screen to scroll into sight (none
    // once it closes).
    signal revealRequested(Item target)

    spacing: 18

    SettingsSection {
        objectName: "connection-section"
        Layout.fillWidth: true
        title: "Connection"

        Loader {
            objectName: "selected-route-detail-card"
            Layout.fillWidth: true
            source: sections.detail ? sections.detail.viewSource("SelectedRouteDetailCard.qml") : ""
        }

        DetailActionButton {
            objectName: "run-direct-readiness-check-button"
            Layout.topMargin: 8
            title: sections.detail ? sections.detail.readinessTitle : ""
            symbol: sections.detail ? sections.detail.readinessSymbol : ""
            enabled: sections.detail ? sections.detail.readinessEnabled : false
            onClicked: sections.detail.runReadinessCheck()
        }

        Loader {
            objectName: "travel-readiness-report"
            Layout.fillWidth: true
            active: sections.detail ? sections.detail.hasReadinessReport : false
            visible: active
            source: sections.detail ? sections.detail.viewSource("TravelReadinessReport.qml") : ""
        }

        DetailSectionFooter {
            text: "This route was selected on the main screen. Go back to choose Local Network or Private Mesh."
        }
    }

    AppProfilesSection {
        Layout.fillWidth: true
        model: sections.app
        preparingProfileId: sections.detail ? sections.detail.preparingAppProfileId : ""
        openProfile: function(profileId) { sections.detail.openAppProfile(profileId) }
    }

    SessionControlsSection {
        Layout.fillWidth: true
        detail: sections.detail
    }

    // One search over the windows and running apps below.
    LauncherSearchBar {
        fieldName: "detail-launcher-search-field"
        clearName: "detail-launcher-clear-search-button"
        placeholderText: "Search windows and apps"
        text: sections.launcherSearchText
        onEdited: (text) => sections.launcherSearchText = text
    }

    WindowsSection {
        Layout.fillWidth: true
        model: sections.app
        searchText: sections.launcherSearchText
        isExpanded: sections.windowsExpanded
        onIsExpandedChanged: sections.windowsExpanded = isExpanded
    }

    RunningAppsSection {
        Layout.fillWidth: true
        model: sections.app
        searchText: sections.launcherSearchText
        isExpanded: sections.runningAppsExpanded
        onIsExpandedChanged: sections.runningAppsExpanded = isExpanded
    }

    ColumnLayout {
        id: diagnosticsSection
        objectName: "diagnostics-section"
        Layout.fillWidth: true
        spacing: 9

        Button {
            id: diagnosticsHeader
            objectName: "diagnostics-section-header"
            Layout.fillWidth: true
            flat: true
            text: "Diagnostics"
            checkable: true
            checked: sections.detail ? sections.detail.diagnosticsExpanded : false
            onToggled: {
                sections.detail.diagnosticsExpanded = checked
                sections.revealRequested(checked ? diagnosticsSection : null)
            }
            // The style's checked fill is light grey, under light text.
            background: Rectangle {
                radius: 8
                color: diagnosticsHeader.down ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
            }
            contentItem: RowLayout {
                spacing: 8
                Text {
                    Layout.fillWidth: true
                    text: "DIAGNOSTICS"
                    textFormat: Text.PlainText
                    font: VantrelStyle.captionSemibold
                    color: VantrelStyle.secondaryText
                }
                SymbolIcon {
                    symbol: "chevron.up.chevron.down"
                    size: 12
                    color: VantrelStyle.secondaryText
                }
            }
        }

        Loader {
            objectName: "diagnostics-view"
            Layout.fillWidth: true
            active: sections.detail ? sections.detail.diagnosticsExpanded : false
            visible: active
            source: sections.detail ? sections.detail.viewSource("DiagnosticsView.qml") : ""
        }
    }
}
