import QtQml.Models
import QtQuick
import org.kde.kwin as KWin
import org.kde.plasma.core as PlasmaCore
import "about.js" as About
import "logic.js" as Logic
import "peer.js" as Peer

// The stage's renderer for KWin 6 (Plasma 6): what is particular to this
// KWin (its window models, thumbnails, workspace and outputs) around the
// logic shared with Plasma 5. The program copies this folder into a private
// one of its own with a peer.js that names it, loads it, and asks it for work.
Item {
    id: root

    // The view's values (logic.js, restingView), set by the service alone.
    property bool staged: false
    property bool hiddenStage: false
    property real outX: 0
    property real outY: 0
    property real outW: 1
    property real outH: 1
    property bool panelShown: false
    property bool through: true
    property real night: 0
    property real picX: 0
    property real picY: 0
    property real picW: 0
    property real picH: 0
    property real picOpacity: 0
    property bool pointerShown: false
    property real pointerX: 0
    property real pointerY: 0
    property real pointerW: 0
    property real pointerH: 0
    property string pointerUrl: ""
    property string stillUrl: ""
    property bool mirroring: false
    // Counts the changes of what the picture leaves out, for the bindings.
    property int showsRevision: 0

    property var service: null
    property var channel: null
    property var hooks: null

    // `revision` only makes the binding that asks depend on it.
    function shows(window, revision) {
        return root.service !== null && root.service.shows(window);
    }

    function screens() {
        var list = [];
        var outputs = KWin.Workspace.screens;
        for (var i = 0; i < outputs.length; i++) {
            var output = outputs[i];
            list.push({
                name: output.name,
                vendor: output.manufacturer,
                product: output.model,
                serial: output.serialNumber,
                x: output.geometry.x,
                y: output.geometry.y,
                width: output.geometry.width,
                height: output.geometry.height,
                scale: output.devicePixelRatio
            });
        }
        return list;
    }

    function send(method, args, done) {
        var call = caller.createObject(root, {method: method, arguments: args});
        var settle = function () {
            call.destroy();
            if (done)
                done();
        };
        call.finished.connect(settle);
        call.failed.connect(settle);
        call.call();
    }

    function host() {
        return {
            version: About.version,
            ownerName: Peer.name,
            ownerPid: Peer.pid,
            logical: Qt.platform.pluginName !== "xcb",
            screens: root.screens,
            windows: function () {
                return KWin.Workspace.windows;
            },
            apply: function (values) {
                for (var key in values)
                    root[key] = values[key];
            },
            tell: function (what, args, done) {
                root.send("Tell", [what, args], done);
            },
            shoot: function (width, height, done) {
                var window = (root.hiddenStage ? signMaker : panelMaker).object;
                if (window === null)
                    return done(null);
                window.shooter.shoot(width, height, done);
            },
            showsChanged: function () {
                root.showsRevision++;
            }
        };
    }

    function transport() {
        return {
            poll: function () {
                poll.call();
            },
            reply: function (serial, values) {
                root.send("Reply", [serial, values]);
            },
            refuse: function (serial, name, message) {
                root.send("Refuse", [serial, name, message]);
            },
            ownerGone: function (done) {
                owner.done = done;
                owner.call();
            },
            retry: function (after) {
                retry.interval = after;
                retry.restart();
            },
            ended: function () {
                root.hooks.detachAll();
                unload.call();
            }
        };
    }

    Component.onCompleted: {
        root.service = new Logic.Service(root.host());
        root.hooks = new Logic.Hooks(root.service);
        var windows = KWin.Workspace.windows;
        for (var i = 0; i < windows.length; i++)
            root.hooks.attach(windows[i]);
        root.channel = new Logic.Channel(root.service, root.transport());
        root.channel.start();
    }

    // Unloaded by anyone but itself: the program hears that its stage went.
    Component.onDestruction: {
        if (root.hooks !== null)
            root.hooks.detachAll();
        if (root.channel !== null && !root.channel.ended)
            root.send("Tell", ["StageEnded", ["disabled"]]);
    }

    // The live scene, in its output's coordinates: one thumbnail of each window
    // the picture shows, stacked as KWin stacks them.
    Component {
        id: liveScene

        Item {
            Rectangle {
                anchors.fill: parent
                color: "black"
            }

            Repeater {
                model: KWin.WindowFilterModel {
                    activity: KWin.Workspace.currentActivity
                    desktop: KWin.Workspace.currentDesktop

                    windowModel: KWin.WindowModel {}
                }

                KWin.WindowThumbnail {
                    wId: model.window.internalId
                    x: model.window.x - root.outX
                    y: model.window.y - root.outY
                    width: model.window.width
                    height: model.window.height
                    z: model.window.stackingOrder
                    visible: root.shows(model.window, root.showsRevision)
                }
            }
        }
    }

    // The panel and the sign exist while a stage does, so that a program
    // that only lists windows makes no window in KWin.
    Instantiator {
        id: panelMaker

        active: root.staged && !root.hiddenStage

        PlasmaCore.Dialog {
            id: panel

            // See renewInput.
            property bool renewing: false
            property alias shooter: panelShooter

            x: root.outX
            y: root.outY
            visible: root.panelShown
            title: Logic.PANEL_TITLE
            type: PlasmaCore.Dialog.OnScreenDisplay
            // Input passes through: on Wayland KWin's hit test skips a window
            // that is output only; on X11 the X server needs an empty input shape,
            // which a Dialog without a background never sets, but Qt does for a
            // window transparent for input.
            flags: Qt.BypassWindowManagerHint | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint |
                   (root.through && !panel.renewing ? Qt.WindowTransparentForInput : 0)
            location: PlasmaCore.Types.Floating
            backgroundHints: PlasmaCore.Dialog.NoBackground
            outputOnly: root.through
            onVisibleChanged: {
                if (panel.visible)
                    renewInput.start();
            }

            mainItem: Item {
                width: root.outW
                height: root.outH

                StageView {
                    anchors.fill: parent
                    stage: root
                    scene: liveScene
                }

                FrameShooter {
                    id: panelShooter

                    scene: liveScene
                    sceneWidth: root.outW
                    sceneHeight: root.outH
                    ready: root.mirroring
                }
            }
        }
    }

    Instantiator {
        id: signMaker

        active: root.staged && root.hiddenStage

        PlasmaCore.Dialog {
            id: sign

            property bool renewing: false
            property alias shooter: signShooter

            x: root.outX + root.outW - signView.width - 12
            y: root.outY + 12
            visible: true
            title: Logic.SIGN_TITLE
            type: PlasmaCore.Dialog.OnScreenDisplay
            flags: Qt.BypassWindowManagerHint | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint |
                   (sign.renewing ? 0 : Qt.WindowTransparentForInput)
            location: PlasmaCore.Types.Floating
            backgroundHints: PlasmaCore.Dialog.NoBackground
            outputOnly: true
            onVisibleChanged: {
                if (sign.visible)
                    renewInput.start();
            }

            mainItem: Item {
                width: signView.width
                height: signView.height

                Sign {
                    id: signView
                }

                FrameShooter {
                    id: signShooter

                    scene: liveScene
                    sceneWidth: root.outW
                    sceneHeight: root.outH
                    ready: root.mirroring
                }
            }
        }
    }

    Connections {
        target: KWin.Workspace

        function onWindowAdded(window) {
            root.hooks.attach(window);
            root.service.windowChanged(window);
        }

        function onWindowRemoved(window) {
            root.hooks.detach(window);
            root.service.windowGone(window);
        }

        function onCurrentDesktopChanged() {
            root.service.desktopChanged();
        }

        function onScreensChanged() {
            root.service.screensChanged();
        }

        function onVirtualScreenGeometryChanged() {
            root.service.screensChanged();
        }
    }

    KWin.DBusCall {
        id: poll

        service: Peer.name
        path: Logic.PATH
        dbusInterface: Logic.INTERFACE
        method: "Poll"
        onFinished: function (returnValue) {
            root.channel.polled(returnValue);
        }
        onFailed: root.channel.pollFailed()
    }

    KWin.DBusCall {
        id: owner

        property var done: null

        service: "org.freedesktop.DBus"
        path: "/org/freedesktop/DBus"
        dbusInterface: "org.freedesktop.DBus"
        method: "NameHasOwner"
        arguments: [Peer.name]
        onFinished: function (returnValue) {
            owner.done(!returnValue[0]);
        }
        onFailed: owner.done(true)
    }

    KWin.DBusCall {
        id: unload

        service: "org.kde.KWin"
        path: "/Scripting"
        dbusInterface: "org.kde.kwin.Scripting"
        method: "unloadScript"
        arguments: [Peer.script]
    }

    Component {
        id: caller

        KWin.DBusCall {
            service: Peer.name
            path: Logic.PATH
            dbusInterface: Logic.INTERFACE
        }
    }

    // On X11 the empty input shape Qt gives a window transparent for input is
    // lost as the window first shows (measured under kwin_x11 5.27): it is
    // given again at the next turn of KWin's loop.
    Timer {
        id: renewInput

        interval: 0
        onTriggered: {
            for (var dialog of [panelMaker.object, signMaker.object]) {
                if (dialog === null)
                    continue;
                dialog.renewing = true;
                dialog.renewing = false;
            }
        }
    }

    Timer {
        id: retry

        onTriggered: root.channel.start()
    }
}
