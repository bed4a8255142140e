import QtQuick

// The activity spinner of a screen that waits: twelve spokes, one lit after
// another ten times a second, then once a second. A spinner animated at the
// display's rate repaints its window at that rate however long the wait,
// which on a software-rendered window costs a good part of a core for
// nothing new.
Item {
    id: spinner
    property bool running: visible
    property color color: "white"
    property int step: 0
    implicitWidth: 32
    implicitHeight: 32

    Repeater {
        model: 12
        Rectangle {
            required property int index
            x: (spinner.width - width) / 2
            y: 0
            width: Math.max(2, spinner.width / 12)
            height: spinner.height * 0.28
            radius: width / 2
            color: spinner.color
            // The lit spoke, and a tail fading over the six lit before it.
            opacity: 0.2 + 0.8 * Math.max(0, 1 - (((spinner.step - index) % 12 + 12) % 12) / 6)
            transform: Rotation {
                origin.x: width / 2
                origin.y: spinner.height / 2
                angle: index * 30
            }
        }
    }

    // Steps since it started. Past two seconds a wait steps once a second:
    // each step repaints the window, and ten a second for as long as a host
    // withholds its picture kept half a core busy on a loaded machine.
    property int ticks: 0
    onRunningChanged: ticks = 0

    Timer {
        interval: spinner.ticks < 20 ? 100 : 1000
        repeat: true
        running: spinner.running
        onTriggered: {
            spinner.step = (spinner.step + 1) % 12
            if (spinner.ticks < 20) spinner.ticks += 1
        }
    }
}
