// Photos and videos to the Mac: the picker (a multi-select file dialog),
// its status and error line, the upload's progress and the card of what
// the Mac saved. Every text and decision comes from the section's model.
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Vantrel.Controller

ColumnLayout {
    id: section
    property string deviceId

    objectName: "phone-media-upload-section"
    spacing: 7

    PhoneMediaUploadModel {
        id: media
        deviceId: section.deviceId
    }

    SectionButton {
        objectName: "phone-media-upload-button"
        title: media.labelTitle
        symbol: media.labelSymbol
        enabled: media.pickerEnabled
        onClicked: picker.open()
    }

    RowLayout {
        objectName: "phone-media-preparing"
        visible: media.statusLine === "preparing"
        spacing: 8
        // Drawn: the style's busy indicator keeps images Qt Quick never frees.
        Item {
            implicitWidth: 14
            implicitHeight: 14
            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: "transparent"
                border.width: 2
                border.color: VantrelStyle.secondaryText
                Rectangle { width: 4; height: 4; radius: 2; color: VantrelStyle.primaryText }
                RotationAnimator on rotation {
                    running: media.statusLine === "preparing" && parent.visible
                    from: 0
                    to: 360
                    duration: 900
                    loops: Animation.Infinite
                }
            }
        }
        Text {
            text: media.preparingLine
            textFormat: Text.PlainText
            font: VantrelStyle.caption
            color: VantrelStyle.secondaryText
        }
    }

    DeterminateProgressBar {
        objectName: "phone-media-upload-progress"
        visible: media.statusLine === "progress"
        value: media.progress
        Accessible.name: media.progressLabel
    }

    Text {
        objectName: "phone-media-upload-error"
        Layout.fillWidth: true
        visible: media.errorText.length > 0
        text: media.errorText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: VantrelStyle.caption
        color: VantrelStyle.red
    }

    Rectangle {
        objectName: "uploaded-phone-media-results"
        Layout.fillWidth: true
        visible: media.results.count > 0
        implicitHeight: results.implicitHeight + 20
        implicitWidth: results.implicitWidth + 20
        radius: 8
        color: Qt.rgba(VantrelStyle.secondaryText.r, VantrelStyle.secondaryText.g, VantrelStyle.secondaryText.b, 0.08)

        ColumnLayout {
            id: results
            anchors.fill: parent
            anchors.margins: 10
            spacing: 8

            RowLayout {
                spacing: 6
                SymbolIcon { symbol: media.resultsSymbol; color: VantrelStyle.secondaryText; size: VantrelStyle.caption.pixelSize }
                Text {
                    text: media.resultsTitle
                    textFormat: Text.PlainText
                    font: VantrelStyle.captionSemibold
                    color: VantrelStyle.secondaryText
                }
            }
            Repeater {
                model: media.results
                delegate: ColumnLayout {
                    objectName: "uploaded-phone-media-row"
                    Layout.fillWidth: true
                    spacing: 3
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        SymbolIcon {
                            objectName: "uploaded-phone-media-symbol"
                            symbol: model.symbol
                            color: VantrelStyle.secondaryText
                            size: VantrelStyle.caption.pixelSize
                        }
                        Text {
                            objectName: "uploaded-phone-media-name"
                            Layout.fillWidth: true
                            text: model.fileName
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font: VantrelStyle.captionSemibold
                            color: VantrelStyle.primaryText
                        }
                        Item { implicitWidth: 6 }
                        Text {
                            objectName: "uploaded-phone-media-size"
                            text: model.sizeText
                            textFormat: Text.PlainText
                            font: VantrelStyle.caption2
                            color: VantrelStyle.secondaryText
                        }
                    }
                    TextEdit {
                        objectName: "uploaded-phone-media-path"
                        Layout.fillWidth: true
                        text: model.path
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAnywhere
                        font.family: "monospace"
                        font.pixelSize: VantrelStyle.caption2.pixelSize
                        color: VantrelStyle.secondaryText
                    }
                }
            }
            Text {
                objectName: "uploaded-phone-media-more"
                visible: media.moreText.length > 0
                text: media.moreText
                textFormat: Text.PlainText
                font: VantrelStyle.caption2
                color: VantrelStyle.secondaryText
            }
        }
    }

    FileDialog {
        id: picker
        title: media.labelTitle
        fileMode: FileDialog.OpenFiles
        nameFilters: ["Photos and videos (*.jpg *.jpeg *.png *.heic *.heif *.gif *.webp *.tif *.tiff *.bmp *.mov *.mp4 *.m4v *.avi *.mkv *.webm *.3gp)"]
        onAccepted: media.picked(selectedFiles)
    }
}
