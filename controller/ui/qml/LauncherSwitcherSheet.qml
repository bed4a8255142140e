// The app switcher; `close` dismisses it.
// A place held for the view that fills it; it keeps the view's inputs.
import QtQuick

Item {
    objectName: "launcher-switcher"
    property var model
    property var snapshot
    property var close: function() {}

    implicitHeight: 0
}
