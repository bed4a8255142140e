// The live session's "Screen" and "Controls" sections. Controls that need a
// live session (status exactly "active") are disabled without one; texts
// and enablement come from `detail` (DeviceDetailObject).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ColumnLayout {
    id: controls
    objectName: "session-controls-section"

    property var detail
    readonly property var app: detail ? detail.app : null

    spacing: 18

    SettingsSection {
        objectName: "screen-section"
        Layout.fillWidth: true
        title: "Screen"

        Loader {
            Layout.fillWidth: true
            source: controls.detail ? controls.detail.viewSource("PointerModeToolbarButton.qml") : ""
            onLoaded: item.model = Qt.binding(() => controls.app)
        }

        // Inside the card, with its size and weight in a band of their own:
        // edge to edge it read as the card ending above it, and the size was
        // drawn over the host's picture.
        Rectangle {
            objectName: "screen-preview-row"
            Layout.fillWidth: true
            implicitHeight: controls.detail ? controls.detail.previewHeight : 300
            radius: 8
            color: "black"
            clip: true
            ScreenPreviewView {
                anchors.fill: parent
                captionBand: 24
                model: controls.app
            }
        }

        Loader {
            Layout.fillWidth: true
            source: controls.detail ? controls.detail.viewSource("ConnectionSummaryView.qml") : ""
            onLoaded: item.model = Qt.binding(() => controls.app)
        }

        DetailActionButton {
            objectName: "open-full-screen-button"
            title: "Open Full Screen"
            symbol: "arrow.up.left.and.arrow.down.right"
            enabled: controls.detail ? controls.detail.openFullScreenEnabled : false
            onClicked: controls.detail.openFullScreen()
        }

        DetailActionButton {
            objectName: "open-switcher-button"
            title: "Open Switcher"
            symbol: "rectangle.2.swap"
            enabled: controls.detail ? controls.detail.openSwitcherEnabled : false
            onClicked: controls.detail.switcherPresented = true
        }

        Repeater {
            model: ["StreamControlPanelView.qml", "ClickModeToolbarView.qml", "ScrollNudgeToolbarView.qml"]
            delegate: Loader {
                required property string modelData
                Layout.fillWidth: true
                source: controls.detail ? controls.detail.viewSource(modelData) : ""
                onLoaded: item.model = Qt.binding(() => controls.app)
            }
        }
    }

    SettingsSection {
        objectName: "controls-section"
        Layout.fillWidth: true
        title: "Controls"

        Loader {
            Layout.fillWidth: true
            source: controls.detail ? controls.detail.viewSource("ModifierToolbarView.qml") : ""
            onLoaded: {
                item.model = Qt.binding(() => controls.app)
                item.modifiers = controls.detail.modifierKeys
            }
        }

        Loader {
            Layout.fillWidth: true
            source: controls.detail ? controls.detail.viewSource("KeyToolbarView.qml") : ""
            onLoaded: {
                item.model = Qt.binding(() => controls.app)
                item.keys = controls.detail.specialKeys
            }
        }

        TextArea {
            objectName: "type-on-mac-field"
            Layout.fillWidth: true
            placeholderText: "Type on Mac"
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            color: VantrelStyle.primaryText
            placeholderTextColor: VantrelStyle.tertiaryText
            font: VantrelStyle.callout
            background: Rectangle {
                radius: 8
                color: Qt.rgba(1, 1, 1, 0.06)
                border.color: Qt.rgba(1, 1, 1, 0.12)
            }
            text: controls.detail ? controls.detail.textCommand : ""
            onTextChanged: if (controls.detail && controls.detail.textCommand !== text) controls.detail.textCommand = text
        }

        DetailActionButton {
            objectName: "type-text-button"
            title: "Type Text"
            symbol: "keyboard"
            enabled: controls.detail ? controls.detail.typeTextEnabled : false
            onClicked: controls.detail.typeText()
        }

        TextArea {
            objectName: "target-clipboard-field"
            Layout.fillWidth: true
            Layout.topMargin: 8
            placeholderText: controls.detail ? controls.detail.clipboardPlaceholder : ""
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            color: VantrelStyle.primaryText
            placeholderTextColor: VantrelStyle.tertiaryText
            font: VantrelStyle.callout
            background: Rectangle {
                radius: 8
                color: Qt.rgba(1, 1, 1, 0.06)
                border.color: Qt.rgba(1, 1, 1, 0.12)
            }
            text: controls.detail ? controls.detail.clipboardCommand : ""
            onTextChanged: if (controls.detail && controls.detail.clipboardCommand !== text) controls.detail.clipboardCommand = text
        }

        DetailActionButton {
            objectName: "send-controller-clipboard-button"
            title: controls.detail ? controls.detail.sendClipboardTitle : ""
            symbol: "doc.on.clipboard"
            onClicked: controls.detail.sendControllerClipboard()
        }

        // Photo and video upload with its progress and results.
        Loader {
            objectName: "phone-media-upload-place"
            Layout.fillWidth: true
            source: controls.detail ? controls.detail.viewSource("PhoneMediaUploadSection.qml") : ""
            onLoaded: item.deviceId = Qt.binding(() => controls.detail.deviceId)
        }

        // Row 8: determinate while photos or videos go up.
        DeterminateProgressBar {
            objectName: "phone-media-upload-progress-bar"
            visible: controls.detail ? controls.detail.phoneMediaUploading : false
            value: controls.detail ? controls.detail.phoneMediaUploadProgress : 0
            Accessible.name: "iPhone media upload progress"
        }

        // The audio upload panel, in a window that has one.
        Loader {
            objectName: "controller-audio-place"
            Layout.fillWidth: true
            Layout.topMargin: 8
            active: typeof controllerAudioPanel !== "undefined" && controllerAudioPanel !== null
            source: controls.detail ? controls.detail.viewSource("PhoneAudioControls.qml") : ""
        }

        RowLayout {
            objectName: "system-shortcuts-row"
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 8
            Repeater {
                model: controls.detail ? controls.detail.shortcuts : null
                delegate: DetailActionButton {
                    id: shortcut
                    required property var model
                    required property int index
                    objectName: shortcut.model.title === "Spotlight" ? "spotlight-shortcut-button" : "command-tab-shortcut-button"
                    title: shortcut.model.title
                    symbol: shortcut.model.symbol
                    onClicked: controls.detail.sendShortcut(index)
                }
            }
        }
    }

    Popup {
        id: switcher
        objectName: "launcher-switcher-sheet"
        modal: true
        visible: controls.detail ? controls.detail.switcherPresented : false
        width: controls.width
        palette.window: "#1c1c1e"
        onClosed: if (controls.detail) controls.detail.switcherPresented = false
        contentItem: LauncherSwitcherSheet {
            model: controls.app
            close: function() { switcher.close() }
        }
    }
}
