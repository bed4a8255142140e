// A switcher section: its title and count, then its rows or its empty row.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: section
    property string title
    property int count: 0
    // {symbol, title} while the section's list is empty.
    property var emptyRow: null
    default property alias rows: holder.data

    Layout.fillWidth: true
    Layout.margins: 14
    spacing: 7
    RowLayout {
        Layout.leftMargin: 2
        Layout.rightMargin: 2
        spacing: 8
        Text {
            text: section.title
            textFormat: Text.PlainText
            font: VantrelStyle.semibold14
            color: VantrelStyle.primaryText
        }
        LauncherCountBadge { objectName: "launcher-section-count"; count: section.count }
        Item { Layout.fillWidth: true }
    }
    EmptyLauncherRow {
        Layout.leftMargin: 10
        Layout.rightMargin: 10
        visible: section.emptyRow !== null
        systemImage: section.emptyRow ? section.emptyRow.symbol : ""
        title: section.emptyRow ? section.emptyRow.title : ""
    }
    ColumnLayout {
        id: holder
        Layout.fillWidth: true
        spacing: 7
    }
}
