// The header line of a collapsible list: chevron, title and an optional
// count badge; a press anywhere flips `isExpanded`, which the host owns.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Button {
    id: header
    objectName: "collapsible-section-header"
    property var launcher
    property string title
    // A number, or undefined for no badge.
    property var count
    property bool isExpanded: true

    Layout.fillWidth: true
    flat: true
    padding: 4
    Accessible.name: launcher ? launcher.sectionAccessibilityLabel(title, isExpanded) : title
    onClicked: isExpanded = !isExpanded
    background: Item {}
    contentItem: RowLayout {
        spacing: 8
        SymbolIcon {
            Layout.preferredWidth: 14
            symbol: header.launcher ? header.launcher.sectionChevron(header.isExpanded) : ""
            size: 12
            color: VantrelStyle.secondaryText
        }
        Text {
            text: header.title
            textFormat: Text.PlainText
            font: VantrelStyle.semibold17
            color: VantrelStyle.primaryText
        }
        LauncherCountBadge {
            visible: header.count !== undefined && header.count !== null
            count: visible ? header.count : 0
        }
        Item { Layout.fillWidth: true }
    }
}
