// The named colours and fonts every controller screen shares, in the dark
// scheme the whole controller interface prefers.
pragma Singleton
import QtQuick

QtObject {
    readonly property color accentBlue: Qt.rgba(0.0, 0.569, 1.0, 1.0)
    readonly property color accentGreen: Qt.rgba(0.188, 0.82, 0.345, 1.0)
    readonly property color accentPurple: Qt.rgba(0.859, 0.204, 0.949, 1.0)
    // The tunnel route kind reads this name, not the accent.
    readonly property color secureTunnelBlue: accentBlue
    readonly property color accentAmber: Qt.rgba(1.0, 0.624, 0.039, 1.0)

    // The platform colours of the dark scheme.
    readonly property color background: "#000000"
    readonly property color primaryText: "#ffffff"
    readonly property color secondaryText: Qt.rgba(0.922, 0.922, 0.961, 0.6)
    readonly property color tertiaryText: Qt.rgba(0.922, 0.922, 0.961, 0.3)
    // Placeholders and disabled titles: dimmer than a label, still readable
    // on the cards' dark grey.
    readonly property color placeholderText: Qt.rgba(0.922, 0.922, 0.961, 0.55)
    readonly property color disabledText: Qt.rgba(0.922, 0.922, 0.961, 0.5)
    readonly property color disabledFill: Qt.rgba(1, 1, 1, 0.07)
    readonly property color orange: "#ff9f0a"
    readonly property color red: "#ff453a"
    readonly property color green: "#30d158"
    readonly property color blue: "#0a84ff"

    // The Codex workspace's own darker scheme and its cyan accent.
    readonly property color codexBackground: Qt.rgba(0.025, 0.028, 0.032, 1)
    readonly property color codexPanel: Qt.rgba(0.065, 0.07, 0.078, 1)
    readonly property color codexPanelStrong: Qt.rgba(0.095, 0.103, 0.116, 1)
    readonly property color codexAccent: Qt.rgba(0.2, 0.86, 0.92, 1)

    readonly property font medium18: Qt.font({ pixelSize: 18, weight: Font.Medium })
    readonly property font semibold14: Qt.font({ pixelSize: 14, weight: Font.DemiBold })
    readonly property font semibold16: Qt.font({ pixelSize: 16, weight: Font.DemiBold })
    readonly property font semibold17: Qt.font({ pixelSize: 17, weight: Font.DemiBold })
    readonly property font semibold18: Qt.font({ pixelSize: 18, weight: Font.DemiBold })
    readonly property font semibold20: Qt.font({ pixelSize: 20, weight: Font.DemiBold })

    // The text styles the screens name.
    readonly property font body: Qt.font({ pixelSize: 17 })
    readonly property font bodyMedium: Qt.font({ pixelSize: 17, weight: Font.Medium })
    readonly property font callout: Qt.font({ pixelSize: 16 })
    readonly property font calloutSemibold: Qt.font({ pixelSize: 16, weight: Font.DemiBold })
    readonly property font caption: Qt.font({ pixelSize: 12 })
    readonly property font captionSemibold: Qt.font({ pixelSize: 12, weight: Font.DemiBold })
    readonly property font caption2: Qt.font({ pixelSize: 11 })
}
