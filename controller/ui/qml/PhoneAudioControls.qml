// The controller audio upload panel: every text and decision comes from
// `controllerAudioPanel` (PhoneAudioPanelObject), which the window's engine
// provides.
import QtQuick
import QtQuick.Layouts
import QtQuick.Dialogs

Rectangle {
    id: root
    objectName: "controller-audio-panel"
    implicitWidth: 360
    implicitHeight: column.implicitHeight + 2 * controllerAudioPanel.padding
    radius: 8
    color: Qt.rgba(0.5, 0.5, 0.5, controllerAudioPanel.fillOpacity)
    enabled: controllerAudioPanel.panelEnabled

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: controllerAudioPanel.padding
        spacing: controllerAudioPanel.rowSpacing

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Text {
                text: "\u223F " + controllerAudioPanel.title
                textFormat: Text.PlainText
                font: controllerAudioPanel.compact ? VantrelStyle.captionSemibold : VantrelStyle.calloutSemibold
                color: VantrelStyle.primaryText
                opacity: root.enabled ? 1 : 0.5
            }
            Item { Layout.fillWidth: true }
            Text {
                visible: controllerAudioPanel.uploading
                text: "Uploading"
                font: VantrelStyle.captionSemibold
                color: VantrelStyle.secondaryText
            }
        }

        DetailActionButton {
            objectName: "controller-audio-upload-button"
            Layout.topMargin: 0
            title: "+ " + controllerAudioPanel.buttonTitle
            enabled: !controllerAudioPanel.uploading
            onClicked: controllerAudioPanel.presentImporter()
        }

        // Drawn: the style's ProgressBar keeps a tinted image that Qt Quick
        // never frees, which the agent's sanitized runs report at exit.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 6
            radius: 3
            visible: controllerAudioPanel.uploading
            color: Qt.rgba(0.5, 0.5, 0.5, 0.3)
            Accessible.role: Accessible.ProgressBar
            Accessible.name: "Controller audio upload progress"
            Rectangle {
                width: parent.width * Math.max(0, Math.min(1, controllerAudioPanel.progress))
                height: parent.height
                radius: parent.radius
                color: "#2f6feb"
            }
        }

        Text {
            Layout.fillWidth: true
            visible: controllerAudioPanel.footerText.length > 0
            text: controllerAudioPanel.footerText
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: VantrelStyle.caption
            color: controllerAudioPanel.footerIsError ? VantrelStyle.red : VantrelStyle.secondaryText
            opacity: controllerAudioPanel.footerIsError || root.enabled ? 1 : 0.5
        }
    }

    FileDialog {
        id: importer
        objectName: "controller-audio-file-dialog"
        // The window the panel is in now: a screen put into its window after
        // it was built leaves the dialog's own guess empty.
        parentWindow: root.Window.window
        title: controllerAudioPanel.title
        fileMode: FileDialog.OpenFiles
        nameFilters: ["Audio files (*.mp3 *.m4a *.aac *.wav *.aiff *.aif *.flac *.ogg *.oga *.opus *.caf)"]
        visible: controllerAudioPanel.importerPresented
        onAccepted: controllerAudioPanel.importerAccepted(selectedFiles)
        onRejected: controllerAudioPanel.importerDismissed()
    }
}
