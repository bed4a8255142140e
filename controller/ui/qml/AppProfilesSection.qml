// The host's app profiles; opening one hands its id to `openProfile`.
// A place held for the view that fills it; it keeps the view's inputs.
import QtQuick

Item {
    objectName: "app-profiles-section"
    property var model
    property var snapshot
    property string preparingProfileId
    property var openProfile: function(profileId) {}

    implicitHeight: 0
}
