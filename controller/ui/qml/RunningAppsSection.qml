// The host's running apps, filtered by the shared search text.
// A place held for the view that fills it; it keeps the view's inputs.
import QtQuick

Item {
    objectName: "running-apps-section"
    property var model
    property var snapshot
    property string searchText
    property bool isExpanded: true

    implicitHeight: 0
}
