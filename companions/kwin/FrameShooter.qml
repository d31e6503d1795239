import QtQuick 2.15

// Frames read back: a copy of the live scene that never shows (so nothing
// changes on screen), grabbed at the size asked and drawn into a canvas that
// encodes it as a BMP data URL. It must sit in a window on screen: a window
// that does not show renders nothing to grab. One shot at a time; the others
// wait their turn.
Item {
    id: shooter

    property Component scene
    property real sceneWidth: 1
    property real sceneHeight: 1
    // Whether to keep the copy loaded, so that a shot does not wait for it.
    property bool ready: false
    property var waiting: []
    property var job: null

    function shoot(width, height, done) {
        shooter.waiting.push({width: width, height: height, done: done});
        if (shooter.job === null)
            shooter.next();
    }

    function next() {
        if (shooter.waiting.length === 0)
            return;
        var job = shooter.waiting.shift();
        shooter.job = job;
        watchdog.restart();
        var grabbed = copy.item !== null && copy.item.grabToImage(function (result) {
            if (shooter.job !== job)
                return;
            job.result = result;
            canvas.width = job.width;
            canvas.height = job.height;
            canvas.loadImage(result.url);
            // A grab's URL is loaded at once, and then no imageLoaded follows.
            if (canvas.isImageLoaded(result.url))
                shooter.draw();
        }, Qt.size(job.width, job.height));
        if (!grabbed)
            shooter.finish(null);
    }

    function draw() {
        var job = shooter.job;
        if (job === null || !job.result)
            return;
        var context = canvas.getContext("2d");
        context.clearRect(0, 0, job.width, job.height);
        context.drawImage(job.result.url, 0, 0, job.width, job.height);
        var url = canvas.toDataURL("image/bmp");
        canvas.unloadImage(job.result.url);
        shooter.finish(url);
    }

    function finish(url) {
        var job = shooter.job;
        shooter.job = null;
        watchdog.stop();
        if (job !== null)
            job.done(url);
        shooter.next();
    }

    // Hidden by its opacity, not its visibility: inside a hidden item, a
    // window that comes back into the picture (no longer left out, back on
    // the monitor, unminimized) would be shown again without Qt Quick ever
    // redrawing it, and the copy would leave it out for good. Neither hides
    // the copy from the grab, which starts below the copy's own opacity.
    Loader {
        id: copy

        active: shooter.ready
        opacity: 0
        sourceComponent: shooter.scene
        width: shooter.sceneWidth
        height: shooter.sceneHeight
    }

    Canvas {
        id: canvas

        width: 1
        height: 1
        opacity: 0
        renderStrategy: Canvas.Immediate
        renderTarget: Canvas.Image
        onImageLoaded: shooter.draw()
    }

    // A grab that never comes back fails its shot, and the next one goes on.
    Timer {
        id: watchdog

        interval: 5000
        onTriggered: shooter.finish(null)
    }
}
