// The explanation under a detail screen section.
import QtQuick
import QtQuick.Layouts

Text {
    Layout.fillWidth: true
    Layout.topMargin: 10
    textFormat: Text.PlainText
    font: VantrelStyle.caption
    color: VantrelStyle.secondaryText
    wrapMode: Text.Wrap
}
