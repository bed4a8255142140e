// Shown while an app workspace has no profile yet.
// A place held for the view that fills it; it keeps the view's inputs.
import QtQuick

Item {
    objectName: "app-profile-loading-view"
    property var close: function() {}

    implicitHeight: 0
}
