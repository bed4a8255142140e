// The line under a list shown a page at a time: a button back, where the
// person is, a button on. Hidden while the whole list fits on one page.
import QtQuick
import QtQuick.Layouts

RowLayout {
    id: pager
    // Prefixes the items' names: "<name>-previous", "<name>-position", "<name>-next".
    property string name
    property string positionText
    property bool hasPrevious: false
    property bool hasNext: false
    property string previousTitle: qsTr("Previous")
    property string nextTitle: qsTr("Next")
    signal previous()
    signal next()

    objectName: name + "-pager"
    visible: hasPrevious || hasNext
    spacing: 10

    SectionButton {
        objectName: pager.name + "-previous"
        title: pager.previousTitle
        symbol: "chevron.left"
        bordered: true
        enabled: pager.hasPrevious
        onClicked: pager.previous()
    }
    Item { Layout.fillWidth: true }
    Text {
        objectName: pager.name + "-position"
        text: pager.positionText
        textFormat: Text.PlainText
        font: VantrelStyle.caption
        color: VantrelStyle.secondaryText
    }
    Item { Layout.fillWidth: true }
    SectionButton {
        objectName: pager.name + "-next"
        title: pager.nextTitle
        symbol: "chevron.right"
        bordered: true
        enabled: pager.hasNext
        onClicked: pager.next()
    }
}
