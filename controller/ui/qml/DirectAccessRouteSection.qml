// One group of saved routes on the device list: its header, a row per
// route or a placeholder, and the account row.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ColumnLayout {
    id: group
    // The presenter's section.
    property var section: ({})
    // The keyed model of its rows.
    property var rows: null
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
        visible: !group.rows || group.rows.count === 0
        systemImage: group.section.emptySymbol || ""
        title: group.section.emptyTitle || ""
    }
    Repeater {
        model: group.rows
        delegate: RouteTargetRow {
            id: routeRow
            required property var model
            targetId: model.targetId
            accessibilityIdentifier: model.identifier
            accessibilityLabel: model.accessibilityLabel
            onOpenRouteTarget: (id) => group.openRouteTarget(id)
            DirectInternetMacRow { width: parent.width; row: routeRow.model }
        }
    }
    PrivateMeshAccountRow {
        row: group.section.accountRow || ({})
        onClicked: group.openAccount()
    }
}
