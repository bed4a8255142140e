// A pull-down list of choices (a list model with the roles text and value);
// choosing one closes it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Popup {
    id: popup
    property var choices: null
    property string choicePrefix
    signal chosen(var value)

    y: parent ? parent.height + 4 : 0
    // Kept inside the window: a menu near the bottom edge opened below it,
    // out of sight.
    margins: 8
    padding: 8
    background: Rectangle { radius: 10; color: "#2c2c2e" }

    ColumnLayout {
        spacing: 6
        Repeater {
            model: popup.choices
            delegate: SectionButton {
                objectName: popup.choicePrefix + model.value
                title: model.text
                onClicked: {
                    popup.close()
                    popup.chosen(model.value)
                }
            }
        }
    }
}
