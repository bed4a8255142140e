// The controller audio upload panel: every text and decision comes from
// `panel` (PhoneAudioPanelObject).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs

Rectangle {
    id: root
    implicitWidth: 360
    implicitHeight: column.implicitHeight + 2 * panel.padding
    radius: 8
    color: Qt.rgba(0.5, 0.5, 0.5, panel.fillOpacity)
    enabled: panel.panelEnabled

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: panel.padding
        spacing: panel.rowSpacing

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Label {
                text: "\u223F " + panel.title
                font.weight: Font.DemiBold
                font.pointSize: panel.compact ? 9 : 11
            }
            Item { Layout.fillWidth: true }
            Label {
                visible: panel.uploading
                text: "Uploading"
                font.weight: Font.DemiBold
                font.pointSize: 9
                opacity: 0.6
            }
        }

        Button {
            Layout.fillWidth: true
            text: "+ " + panel.buttonTitle
            enabled: !panel.uploading
            onClicked: panel.presentImporter()
        }

        // Drawn: the style's ProgressBar keeps a tinted image that Qt Quick
        // never frees, which the agent's sanitized runs report at exit.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 6
            radius: 3
            visible: panel.uploading
            color: Qt.rgba(0.5, 0.5, 0.5, 0.3)
            Accessible.role: Accessible.ProgressBar
            Accessible.name: "Controller audio upload progress"
            Rectangle {
                width: parent.width * Math.max(0, Math.min(1, panel.progress))
                height: parent.height
                radius: parent.radius
                color: "#2f6feb"
            }
        }

        Label {
            Layout.fillWidth: true
            visible: panel.footerText.length > 0
            text: panel.footerText
            wrapMode: Text.WordWrap
            font.pointSize: 9
            color: panel.footerIsError ? "red" : palette.windowText
            opacity: panel.footerIsError ? 1 : 0.6
        }
    }

    FileDialog {
        id: importer
        title: panel.title
        fileMode: FileDialog.OpenFiles
        nameFilters: ["Audio files (*.mp3 *.m4a *.aac *.wav *.aiff *.aif *.flac *.ogg *.oga *.opus *.caf)"]
        visible: panel.importerPresented
        onAccepted: panel.importerAccepted(selectedFiles)
        onRejected: panel.importerDismissed()
    }
}
