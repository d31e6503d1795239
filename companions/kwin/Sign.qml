import QtQuick 2.15

// The sign a hidden stage shows for as long as it lives: its screen is being
// read, though no panel shows.
Rectangle {
    width: label.implicitWidth + 20
    height: label.implicitHeight + 10
    radius: 4
    color: "#c0392b"

    Text {
        id: label

        anchors.centerIn: parent
        color: "white"
        font.pixelSize: 13
        text: "\u25cf Screen being read"
    }
}
