// One group of saved routes on the device list: its header, a row per
// route or a placeholder, and the account row.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ColumnLayout {
    id: group
    // The presenter's section.
    property var section: ({})
    signal openRouteTarget(string targetId)
    signal openAccount()

    objectName: "direct-access-route-section"
    spacing: 6

    Loader {
        Layout.fillWidth: true
        sourceComponent: group.section.header && group.section.header.isButton ? headerButton : headerContent
    }
    Component {
        id: headerContent
        RouteGroupHeaderContent { header: group.section.header || ({}) }
    }
    Component {
        id: headerButton
        AbstractButton {
            objectName: group.section.header.buttonIdentifier
            padding: 0
            background: Item {}
            contentItem: RouteGroupHeaderContent { header: group.section.header }
            onClicked: group.openRouteTarget(group.section.header.buttonTargetId)
        }
    }

    EmptyRouteRow {
        Layout.fillWidth: true
        visible: !group.section.rows || group.section.rows.length === 0
        systemImage: group.section.emptySymbol || ""
        title: group.section.emptyTitle || ""
    }
    Repeater {
        model: group.section.rows || []
        delegate: RouteTargetRow {
            required property var modelData
            targetId: modelData.targetId
            accessibilityIdentifier: modelData.identifier
            accessibilityLabel: modelData.accessibilityLabel
            onOpenRouteTarget: (id) => group.openRouteTarget(id)
            DirectInternetMacRow { width: parent.width; row: modelData }
        }
    }
    PrivateMeshAccountRow {
        row: group.section.accountRow || ({})
        onClicked: group.openAccount()
    }
}
