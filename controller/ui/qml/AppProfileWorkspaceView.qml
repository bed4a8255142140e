// A general app profile's workspace; `close` dismisses it.
// A place held for the view that fills it; it keeps the view's inputs.
import QtQuick

Item {
    objectName: "app-profile-workspace-view"
    property var model
    property var profile
    property var close: function() {}
    property string draftText: ""
    property string selectedWindowSearch: ""

    implicitHeight: 0
}
