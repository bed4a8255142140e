// The support card for the model's last message.
import QtQuick

Item {
    id: card
    objectName: "session-status-message"
    visible: false
}
