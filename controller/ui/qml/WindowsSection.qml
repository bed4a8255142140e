// The host's open windows grouped by application, filtered by the shared
// search text, under the pinned dock (shown collapsed too).
import QtQuick
import QtQuick.Layouts
import Vantrel.Controller

ColumnLayout {
    id: section
    objectName: "windows-section"
    property var model
    property var snapshot
    property string searchText
    property bool isExpanded: true

    spacing: 7

    LauncherModel {
        id: lists
        app: section.model ? section.model : null
        searchText: section.searchText
    }

    CollapsibleSectionHeader {
        objectName: "windows-section-header"
        launcher: lists
        title: lists.texts.sectionWindows
        count: lists.windowCount
        isExpanded: section.isExpanded
        onIsExpandedChanged: section.isExpanded = isExpanded
    }
    PinnedLauncherDock {
        Layout.fillWidth: true
        launcher: lists
    }
    LauncherWindowGroups {
        Layout.fillWidth: true
        visible: section.isExpanded
        launcher: lists
        framed: false
    }
}
