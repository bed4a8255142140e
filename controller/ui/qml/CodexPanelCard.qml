// The workspace's panel card: content padded 12 on the panel colour, outlined.
import QtQuick
import Vantrel.Controller

Rectangle {
    id: card
    default property alias content: box.data
    property real spacing: 10

    implicitHeight: box.implicitHeight + 24
    radius: 8
    color: VantrelStyle.codexPanel
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.1)

    Column {
        id: box
        x: 12
        y: 12
        width: card.width - 24
        spacing: card.spacing
    }
}
