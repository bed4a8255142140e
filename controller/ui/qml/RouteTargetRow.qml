// A row that opens its route target: a press anywhere in its rectangle
// counts.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

AbstractButton {
    id: row
    property string targetId
    property string accessibilityIdentifier
    property string accessibilityLabel
    default property alias content: holder.data
    signal openRouteTarget(string targetId)

    objectName: accessibilityIdentifier
    Layout.fillWidth: true
    Accessible.name: accessibilityLabel
    padding: 0
    background: Rectangle { color: row.down ? Qt.rgba(1, 1, 1, 0.06) : "transparent"; radius: 8 }
    contentItem: Item {
        id: holder
        implicitHeight: childrenRect.height
    }
    onClicked: row.openRouteTarget(row.targetId)
}
