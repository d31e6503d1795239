import QtQuick 2.15

// What the panel shows over its monitor, placed by the stage's values (see
// logic.js, restingView): the dimming, the picture (the live scene or a still
// image, scaled and clipped into its rectangle) and the pointer's image. While
// the panel takes input, a press anywhere on it goes nowhere else.
Item {
    id: view

    property Item stage
    property Component scene

    Rectangle {
        anchors.fill: parent
        color: "black"
        opacity: view.stage.night
    }

    Item {
        id: picture

        x: view.stage.picX
        y: view.stage.picY
        width: view.stage.picW
        height: view.stage.picH
        opacity: view.stage.picOpacity
        clip: true

        Loader {
            active: view.stage.mirroring
            sourceComponent: view.scene
            width: view.stage.outW
            height: view.stage.outH

            transform: Scale {
                xScale: picture.width / Math.max(1, view.stage.outW)
                yScale: picture.height / Math.max(1, view.stage.outH)
            }
        }

        Image {
            anchors.fill: parent
            visible: view.stage.stillUrl !== ""
            source: view.stage.stillUrl
            cache: false
            smooth: true
        }
    }

    Image {
        x: view.stage.pointerX
        y: view.stage.pointerY
        width: view.stage.pointerW
        height: view.stage.pointerH
        visible: view.stage.pointerShown && view.stage.pointerUrl !== ""
        source: view.stage.pointerUrl
        cache: false
        smooth: true
    }

    MouseArea {
        anchors.fill: parent
        enabled: !view.stage.through
        acceptedButtons: Qt.AllButtons
    }
}
