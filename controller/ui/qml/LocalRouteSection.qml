// The Local Network group of the device list: its header, the Macs found
// on this Wi-Fi, those hidden from this account, or why there are none.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ColumnLayout {
    id: local
    // The presenter's section.
    property var section: ({})
    // The keyed models of the Macs found and of those hidden from this account.
    property var rows: null
    property var hiddenRows: null
    signal openRouteTarget(string targetId)

    objectName: "local-route-section"
    spacing: 6

    Loader {
        Layout.fillWidth: true
        sourceComponent: local.section.header && local.section.header.isButton ? headerButton : headerContent
    }
    Component {
        id: headerContent
        RouteGroupHeaderContent { header: local.section.header || ({}) }
    }
    Component {
        id: headerButton
        AbstractButton {
            objectName: "local-route-title-link"
            padding: 0
            background: Item {}
            contentItem: RouteGroupHeaderContent { header: local.section.header }
            onClicked: local.openRouteTarget(local.section.header.buttonTargetId)
        }
    }

    EmptyRouteRow {
        Layout.fillWidth: true
        visible: local.section.body !== "rows"
        systemImage: local.section.emptySymbol || ""
        title: local.section.emptyTitle || ""
    }
    Text {
        objectName: "local-route-explanation"
        Layout.fillWidth: true
        visible: local.section.body === "empty" && text.length > 0
        text: local.section.explanation || ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: VantrelStyle.caption
        color: VantrelStyle.secondaryText
    }
    // Keyed rows: a Mac that comes or changes leaves the others' rows alone.
    Repeater {
        model: local.rows
        delegate: RouteTargetRow {
            id: macRow
            required property var model
            targetId: model.targetId
            accessibilityIdentifier: "local-device-row"
            accessibilityLabel: model.accessibilityLabel
            onOpenRouteTarget: (id) => local.openRouteTarget(id)
            LocalNetworkMacRow { width: parent.width; row: macRow.model }
        }
    }
    Repeater {
        model: local.hiddenRows
        delegate: HiddenLocalNetworkMacRow {
            id: hiddenRow
            required property var model
            Layout.fillWidth: true
            row: hiddenRow.model
        }
    }
}
