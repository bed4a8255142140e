// The host's running apps that have a user interface, filtered by the
// shared search text; nothing below the header while collapsed.
import QtQuick
import QtQuick.Layouts
import Vantrel.Controller

ColumnLayout {
    id: section
    objectName: "running-apps-section"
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
        objectName: "running-apps-section-header"
        launcher: lists
        title: lists.texts.sectionApps
        count: lists.appCount
        isExpanded: section.isExpanded
        onIsExpandedChanged: section.isExpanded = isExpanded
    }
    LauncherAppRows {
        Layout.fillWidth: true
        visible: section.isExpanded
        launcher: lists
        framed: false
    }
}
