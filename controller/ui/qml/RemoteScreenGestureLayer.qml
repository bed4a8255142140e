// The full-screen surface's touch and mouse input, over the picture: one
// pointer handler whose drag starts at touch-down (so a tap is a drag that
// ends short) feeds the gesture dispatcher with the screen's mapping of each
// location, and a pinch (touchscreen or touchpad) zooms through the screen.
// `screen` is the full-screen screen's face; keys and the wheel stay with
// the window's input bridge.
import QtQuick
import Vantrel.Controller

Item {
    id: gestureLayer
    objectName: "remote-screen-gesture-layer"
    property var app
    property var screen
    signal hint(string text)

    // The last locations of the drag under way: the handler's point is
    // reset when it lets go. The host point under the press is taken once,
    // at the press: a pan moves the picture under the finger afterwards.
    property point pressPosition
    property point lastPosition
    property var pressPoint: null
    property real lastPinchScale: 1

    function screenHas(name) {
        return gestureLayer.screen !== undefined && gestureLayer.screen !== null && typeof gestureLayer.screen[name] === "function"
    }
    function callScreen(name, args) {
        if (screenHas(name))
            gestureLayer.screen[name].apply(gestureLayer.screen, args)
    }
    // The layer's top-left in the screen's coordinates.
    property point origin: Qt.point(0, 0)

    function mapped(position) {
        return screenHas("normalizedPoint")
            ? gestureLayer.screen.normalizedPoint(position.x + origin.x, position.y + origin.y) : null
    }
    function zoomScale() {
        return gestureLayer.screen && gestureLayer.screen.zoomScale !== undefined ? gestureLayer.screen.zoomScale : 1
    }
    // False from the screen's going until its next presentation: a touch
    // still down then ends as nothing.
    property bool live: true
    function report(ended) {
        if (!live)
            return
        const args = [pressPosition.x, pressPosition.y, lastPosition.x, lastPosition.y,
                      pressPoint, mapped(lastPosition), zoomScale()]
        if (ended)
            gestures.dragEnded.apply(gestures, args)
        else
            gestures.dragChanged.apply(gestures, args)
    }

    RemoteScreenGestures {
        id: gestures
        objectName: "remoteScreenGestures"
        app: gestureLayer.app ? gestureLayer.app : null
        controlsMode: gestureLayer.screen && typeof gestureLayer.screen.controlsMode === "string" ? gestureLayer.screen.controlsMode : "all"
        onHint: (text) => gestureLayer.hint(text)
        onZoomPanChanged: (x, y) => gestureLayer.callScreen("updateZoomPan", [x, y])
        onZoomPanFinished: (x, y) => gestureLayer.callScreen("finishZoomPan", [x, y])
        onZoomPanEnded: gestureLayer.callScreen("endZoomPan", [])
        onKeyboardEntryOpened: gestureLayer.callScreen("keyboardEntryOpened",
                                                       [gestures.keyboardControlsHidden, gestures.keyboardControlsMode])
    }

    // Claims the left button's press from the surface beneath, whose own
    // mouse tracking would otherwise press the host's button as well. Below
    // the pointer handler's item, which keeps following the point.
    Item {
        anchors.fill: parent
        TapHandler {
            objectName: "remote-screen-press-claim"
            acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchScreen | PointerDevice.Stylus
            acceptedButtons: Qt.LeftButton
            gesturePolicy: TapHandler.WithinBounds
        }
    }

    Item {
        anchors.fill: parent
        PointHandler {
            id: pointer
            objectName: "remote-screen-pointer"
            acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchScreen | PointerDevice.Stylus
            acceptedButtons: Qt.LeftButton
            onActiveChanged: {
                if (active) {
                    gestureLayer.pressPosition = point.pressPosition
                    gestureLayer.pressPoint = gestureLayer.mapped(point.pressPosition)
                    gestureLayer.lastPosition = point.position
                    gestureLayer.report(false)
                } else {
                    gestureLayer.report(true)
                }
            }
            onPointChanged: {
                if (!active || (point.position.x === gestureLayer.lastPosition.x && point.position.y === gestureLayer.lastPosition.y))
                    return
                gestureLayer.lastPosition = point.position
                gestureLayer.report(false)
            }
        }
    }

    PinchHandler {
        id: pinch
        objectName: "remote-screen-pinch"
        target: null
        onActiveScaleChanged: {
            if (!active)
                return
            const factor = activeScale / gestureLayer.lastPinchScale
            gestureLayer.lastPinchScale = activeScale
            if (gestureLayer.screenHas("magnificationChanged"))
                gestureLayer.screen.magnificationChanged(activeScale)
            else
                gestureLayer.callScreen("zoomBy", [factor, centroid.position.x, centroid.position.y])
        }
        onActiveChanged: {
            if (active) {
                gestureLayer.lastPinchScale = 1
            } else if (gestureLayer.screenHas("magnificationEnded")) {
                gestureLayer.screen.magnificationEnded(gestureLayer.lastPinchScale)
            }
        }
    }

    // Each presentation of the screen starts afresh; when it goes, nothing
    // stays held on the host and no hold timer runs on.
    function appear() {
        live = true
        gestures.appear()
    }
    function disappear() {
        live = false
        gestures.disappear()
    }
    Component.onDestruction: gestures.disappear()
}
