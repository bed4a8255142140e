// Placeholder until the section is filled in.
import QtQuick

Item {
    property string deviceId
}
