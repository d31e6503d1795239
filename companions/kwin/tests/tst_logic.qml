import QtQuick 2.15
import QtTest 1.15
import "../logic.js" as Logic

// The script's logic without KWin: a fake host stands for the entry file
// (its KWin's windows and outputs, the view, the channel's calls), so that
// the requests, their checks and what is told of its own accord are seen
// exactly as the program would see them.
TestCase {
    id: test

    name: "Logic"

    function fakeWindow(id, fields) {
        var w = {
            internalId: "{" + id + "}",
            windowId: undefined,
            caption: id,
            resourceClass: "class-" + id,
            desktopFileName: "",
            pid: 100,
            frameGeometry: {x: 10, y: 10, width: 100, height: 80},
            stackingOrder: 0,
            minimized: false,
            hidden: false,
            deleted: false,
            transientFor: null,
            keepAbove: false,
            popupWindow: false
        };
        for (var key in fields)
            w[key] = fields[key];
        return w;
    }

    // A host with one 1280 x 800 output (a second beside it when asked), the
    // windows given, and a record of everything the service did through it.
    function makeHost(windows, twoOutputs) {
        var host = {
            version: "9.9.9",
            ownerName: ":1.42",
            ownerPid: 4242,
            logical: true,
            outputs: [{name: "Virtual-0", vendor: "V", product: "P", serial: "S", x: 0, y: 0, width: 1280, height: 800,
                       scale: 1}],
            list: windows || [],
            view: {},
            told: [],
            shots: [],
            showsChanges: 0,
            screens: function () {
                return host.outputs;
            },
            windows: function () {
                return host.list;
            },
            apply: function (values) {
                for (var key in values)
                    host.view[key] = values[key];
            },
            tell: function (what, args, done) {
                host.told.push({what: what, args: args, done: done});
            },
            shoot: function (width, height, done) {
                host.shots.push({width: width, height: height, done: done});
            },
            showsChanged: function () {
                host.showsChanges++;
            }
        };
        if (twoOutputs)
            host.outputs.push({name: "Virtual-1", vendor: "", product: "", serial: "", x: 1280, y: 0, width: 1024,
                               height: 768, scale: 2});
        return host;
    }

    // Carries out one request and gives what it answered: {values} or {refused}.
    function ask(service, method, args) {
        var result = null;
        service.handle(method, args, function (values) {
            result = {values: values};
        }, function (name, message) {
            result = {refused: name, message: message};
        });
        return result;
    }

    function told(host, what) {
        return host.told.filter(function (t) {
            return t.what === what;
        }).length;
    }

    function staged(host, hidden) {
        var service = new Logic.Service(host);
        compare(ask(service, "CreateStage", ["Virtual-0", !!hidden]).values.length, 1);
        return service;
    }

    function test_hostileArgumentsAreRefused_data() {
        var tooMany = [];
        for (var i = 0; i <= Logic.MOST_EXCLUDED; i++)
            tooMany.push(i);
        var picture = "data:image/bmp;base64,Qk0=";
        var present = function (changes) {
            var args = [0.5, 100, 100, 640, 400, 1, true, 10, 10, false];
            for (var at in changes)
                args[at] = changes[at];
            return args;
        };
        return [
            {tag: "an unknown request", method: "Explode", args: [], error: "InvalidArgs"},
            {tag: "too few arguments", method: "SetVisible", args: [], error: "InvalidArgs"},
            {tag: "too many arguments", method: "SetThrough", args: [true, true], error: "InvalidArgs"},
            {tag: "arguments not a list", method: "SetVisible", args: "yes", error: "InvalidArgs"},
            {tag: "a number for a boolean", method: "SetVisible", args: [1], error: "InvalidArgs"},
            {tag: "night not finite", method: "Present", args: present({0: NaN}), error: "InvalidArgs"},
            {tag: "night above 1", method: "Present", args: present({0: 1.5}), error: "InvalidArgs"},
            {tag: "opacity below 0", method: "Present", args: present({5: -0.1}), error: "InvalidArgs"},
            {tag: "a picture far outside", method: "Present", args: present({1: 12801 * 2}), error: "InvalidArgs"},
            {tag: "a negative width", method: "Present", args: present({3: -1}), error: "InvalidArgs"},
            {tag: "an infinite pointer", method: "Present", args: present({7: Infinity}), error: "InvalidArgs"},
            {tag: "settled not a boolean", method: "Present", args: present({9: "no"}), error: "InvalidArgs"},
            {tag: "a width of 0", method: "ReadFrame", args: [0, 10], error: "InvalidArgs"},
            {tag: "a width beyond 16384", method: "ReadFrame", args: [16385, 10], error: "InvalidArgs"},
            {tag: "a fractional height", method: "ReadFrame", args: [10, 1.5], error: "InvalidArgs"},
            {tag: "a picture that is no BMP", method: "SetPicture", args: ["file:///etc/passwd", 1, 1],
             error: "InvalidArgs"},
            {tag: "a pointer of no density", method: "SetPointerImage", args: [picture, 1, 1, 0], error: "InvalidArgs"},
            {tag: "too many excluded", method: "SetExcluded", args: [tooMany], error: "InvalidArgs"},
            {tag: "a negative window", method: "StartMirror", args: [[-1]], error: "InvalidArgs"},
            {tag: "a window beyond 32 bits", method: "StartMirror", args: [[4294967296]], error: "InvalidArgs"},
            {tag: "excluded not a list", method: "SetExcluded", args: [7], error: "InvalidArgs"},
            {tag: "a second stage", method: "CreateStage", args: ["Virtual-0", false], error: "StageExists"}
        ];
    }

    function test_hostileArgumentsAreRefused(data) {
        var host = makeHost();
        var service = staged(host);
        var before = JSON.stringify(host.view);
        var answer = ask(service, data.method, data.args);
        compare(answer.refused, data.error, answer.message);
        // A refused request changes nothing.
        compare(JSON.stringify(host.view), before);
    }

    function test_stageRequestsNeedAStage() {
        var service = new Logic.Service(makeHost());
        var methods = ["SetVisible", "SetThrough", "StopMirror", "ReadScreen", "EndStage"];
        var args = [[true], [true], [], [false], []];
        for (var i = 0; i < methods.length; i++)
            compare(ask(service, methods[i], args[i]).refused, "NoStage", methods[i]);
        compare(ask(service, "CreateStage", ["HDMI-9", false]).refused, "InvalidArgs");
        compare(ask(service, "Hello", []).values, ["9.9.9", 1]);
    }

    function test_numbersKeepXIdsAndMarkTheirOwn() {
        var numbers = new Logic.Numbers();
        var x11 = fakeWindow("a", {windowId: 0x400003});
        var wayland = fakeWindow("b");
        compare(numbers.of(x11), 0x400003);
        var number = numbers.of(wayland);
        verify(number >= 0x80000000 && number <= 0xffffffff, number);
        compare(numbers.of(fakeWindow("b")), number, "the same window, the same number");
        // A clash takes the next free number, for as long as the first lives.
        var clash = numbers.claim("other", number);
        verify(clash !== number);
        verify(clash >= 0x80000000);
        numbers.forget(wayland);
        compare(numbers.claim("third", number), number);
    }

    function test_popupsOfALeftOutWindowAreLeftOut() {
        var numbers = new Logic.Numbers();
        var secret = fakeWindow("secret");
        var popup = fakeWindow("popup", {transientFor: secret, popupWindow: true});
        var submenu = fakeWindow("submenu", {transientFor: popup, popupWindow: true});
        var other = fakeWindow("other");
        var excluded = {};
        excluded[numbers.of(secret)] = true;
        verify(Logic.leftOut(secret, excluded, numbers));
        verify(Logic.leftOut(popup, excluded, numbers));
        verify(Logic.leftOut(submenu, excluded, numbers));
        verify(!Logic.leftOut(other, excluded, numbers));
        // A loop of transients ends.
        var a = fakeWindow("loop-a");
        var b = fakeWindow("loop-b", {transientFor: a});
        a.transientFor = b;
        verify(!Logic.leftOut(a, excluded, numbers));
    }

    function test_windowsAreListedFrontToBackWithThePanelFirst() {
        var windows = [
            fakeWindow("bottom", {stackingOrder: 1}),
            fakeWindow("menu", {stackingOrder: 5, popupWindow: true}),
            fakeWindow("gone", {stackingOrder: 9, deleted: true}),
            fakeWindow("small", {stackingOrder: 3, minimized: true, desktopFileName: "org.example.Small"}),
            fakeWindow("off", {stackingOrder: 2, frameGeometry: {x: 5000, y: 0, width: 10, height: 10}}),
            fakeWindow(Logic.PANEL_TITLE, {caption: Logic.PANEL_TITLE, stackingOrder: 10})
        ];
        var host = makeHost(windows);
        var service = new Logic.Service(host);
        var listed = ask(service, "Windows", []).values[0];
        compare(listed.map(function (w) {
            return w[2];
        }), ["menu", "small", "off", "bottom"]);
        // [number, pid, title, app, x, y, width, height, above, on screen]
        compare(listed[0].slice(1), [100, "menu", "class-menu", 10, 10, 100, 80, true, true]);
        compare(listed[1][3], "org.example.Small");
        compare(listed[1][9], false, "a minimized window is not on screen");
        compare(listed[2][9], false, "a window beyond every output is not on screen");

        ask(service, "CreateStage", ["Virtual-0", false]);
        listed = ask(service, "Windows", []).values[0];
        compare(listed[0].slice(1), [4242, Logic.PANEL_TITLE, "wrenmoor-stage", 0, 0, 1280, 800, true, false]);
        ask(service, "SetVisible", [true]);
        compare(ask(service, "Windows", []).values[0][0][9], true);
    }

    function test_monitorsAreListedAsTheProgramReadsThem() {
        var host = makeHost([], true);
        var listed = ask(new Logic.Service(host), "Monitors", []).values[0];
        compare(listed, [["Virtual-0", "V", "P", "S", 0, 0, 1280, 800, 1, true],
                         ["Virtual-1", "", "", "", 1280, 0, 1024, 768, 2, true]]);
    }

    function test_outputsAreReadFromKWinsSupportInformation() {
        var information = "KWin Support Information:\n...\nScreens\n=======\nActive screen follows mouse:  yes\n" +
            "Number of Screens: 2\n\nScreen 0:\n---------\nName: DP-1\nEnabled: 1\nGeometry: 0,0,1920x1080\n" +
            "Scale: 1.25\nRefresh Rate: 60000\nScreen 1:\n---------\nName: HDMI-A-1\nEnabled: 1\n" +
            "Geometry: -1280,-100,1280x1024\nScale: 1\n\nCompositing\n===========\nScreen 9:\nName: not one\n";
        var screens = Logic.supportScreens(information);
        compare(screens.length, 2);
        compare([screens[0].name, screens[0].x, screens[0].width, screens[0].height, screens[0].scale],
                ["DP-1", 0, 1920, 1080, 1.25]);
        compare([screens[1].name, screens[1].x, screens[1].y, screens[1].width], ["HDMI-A-1", -1280, -100, 1280]);
        compare(Logic.supportScreens("Screens\n=======\nScreen 0:\nName: broken\nGeometry: nonsense\n"), []);
        compare(Logic.supportScreens(""), []);
    }

    function test_aNoticeHasOneOnItsWayAtMost() {
        var sent = [];
        var notifier = new Logic.Notifier(function (done) {
            sent.push(done);
        });
        notifier.want();
        notifier.want();
        notifier.want();
        compare(sent.length, 1);
        sent[0]();
        compare(sent.length, 2, "the wants meanwhile go as one");
        sent[1]();
        compare(sent.length, 2);
    }

    function test_framesFollowWhatThePictureShowsAlone() {
        var shown = fakeWindow("shown");
        var secret = fakeWindow("secret");
        var popup = fakeWindow("popup", {transientFor: secret});
        var elsewhere = fakeWindow("elsewhere", {frameGeometry: {x: 2000, y: 0, width: 10, height: 10}});
        var host = makeHost([shown, secret, popup, elsewhere]);
        var service = staged(host);
        service.windowPainted(shown);
        compare(told(host, "Frame"), 0, "no frames before the mirror starts");
        var secretNumber = service.numbers.of(secret);
        compare(ask(service, "StartMirror", [[secretNumber]]).values, []);
        compare(told(host, "Frame"), 1, "a frame right after the start");
        host.told[host.told.length - 1].done();
        for (var w of [secret, popup, elsewhere])
            service.windowPainted(w);
        service.windowChanged(secret);
        compare(told(host, "Frame"), 1, "nothing left out or elsewhere makes a frame");
        verify(!service.shows(secret) && !service.shows(popup) && !service.shows(elsewhere));
        verify(service.shows(shown));
        service.windowPainted(shown);
        compare(told(host, "Frame"), 2);
        ask(service, "StopMirror", []);
        host.told[host.told.length - 1].done();
        service.windowPainted(shown);
        compare(told(host, "Frame"), 2, "no frames once the mirror stops");
    }

    function test_pixelsOnlyWhileTheUserCanSee() {
        var secret = fakeWindow("secret");
        var popup = fakeWindow("popup", {transientFor: secret});
        var host = makeHost([secret, popup, fakeWindow("shown")]);
        var service = staged(host);
        ask(service, "StartMirror", [[service.numbers.of(secret)]]);
        compare(ask(service, "ReadFrame", [64, 40]).refused, "NotAllowed");
        compare(ask(service, "ReadScreen", [true]).refused, "NotAllowed");
        compare(host.shots.length, 0);
        ask(service, "SetVisible", [true]);
        compare(ask(service, "ReadScreen", [false]).values, ["Virtual-0"]);
        var answer = ask(service, "ReadFrame", [64, 40]);
        compare(answer, null, "a frame is answered once its pixels are there");
        compare(host.shots.length, 1);
        host.shots[0].done("data:image/bmp;base64,xyz");
        var frame = null;
        service.handle("ReadFrame", [64, 40], function (values) {
            frame = values;
        }, function () {});
        host.shots[1].done("data:image/bmp;base64,abc");
        compare(frame.slice(0, 2), [64, 40]);
        // The panel, the window named and its popup.
        compare(frame[2].sort(), [service.panelNumber, service.numbers.of(secret), service.numbers.of(popup)].sort());
        compare(frame[3], "data:image/bmp;base64,abc");
        // Hidden from then on: a shot under way fails.
        service.handle("ReadFrame", [64, 40], function () {
            fail("answered once hidden");
        }, function (name) {
            frame = name;
        });
        ask(service, "SetVisible", [false]);
        host.shots[2].done("data:image/bmp;base64,late");
        compare(frame, "Failed");

        var hidden = staged(makeHost(), true);
        compare(ask(hidden, "SetVisible", [true]).values, []);
        compare(hidden.view.panelShown, false, "a hidden stage's panel never shows");
        compare(ask(hidden, "ReadScreen", [false]).values, ["Virtual-0"], "its sign shows instead");
    }

    function test_presentPlacesEverythingInsideThePanel() {
        var host = makeHost([], true);
        var service = new Logic.Service(host);
        ask(service, "CreateStage", ["Virtual-1", false]);
        compare([host.view.outX, host.view.outW], [1280, 1024]);
        compare(ask(service, "Present", [0.9, 1380, 50, 512, 384, 1, true, 1400, 60, true]).values, []);
        compare([host.view.night, host.view.picX, host.view.picY, host.view.picW, host.view.pointerX],
                [0.9, 100, 50, 512, 120]);
    }

    function test_aStageWhoseMonitorGoesEnds() {
        var host = makeHost([], true);
        var service = new Logic.Service(host);
        ask(service, "CreateStage", ["Virtual-1", false]);
        host.outputs[1].width = 800;
        service.screensChanged();
        compare(host.view.outW, 800);
        compare(host.view.staged, true);
        host.outputs.pop();
        service.screensChanged();
        compare(host.view.staged, false);
        var ended = host.told.filter(function (t) {
            return t.what === "StageEnded";
        });
        compare(ended.length, 1);
        compare(ended[0].args, ["monitor-gone"]);
        compare(ask(service, "SetVisible", [true]).refused, "NoStage");
    }

    function makeChannel(host) {
        var transport = {
            polls: 0,
            replies: [],
            refusals: [],
            retries: [],
            ownerAnswer: null,
            endedCount: 0,
            poll: function () {
                transport.polls++;
            },
            reply: function (serial, values) {
                transport.replies.push([serial, values]);
            },
            refuse: function (serial, name, message) {
                transport.refusals.push([serial, name]);
            },
            ownerGone: function (done) {
                transport.ownerAnswer = done;
            },
            retry: function (after) {
                transport.retries.push(after);
            },
            ended: function () {
                transport.endedCount++;
            }
        };
        var channel = new Logic.Channel(new Logic.Service(host), transport);
        channel.start();
        return {channel: channel, transport: transport};
    }

    function test_theChannelCarriesOutABatchAndAsksAgain() {
        var made = makeChannel(makeHost());
        var t = made.transport;
        compare(t.polls, 1);
        made.channel.polled([[[1, "Hello", []], "not a request", [2, "SetVisible", [true]], [3], [4, "Monitors", []]]]);
        compare(t.replies.map(function (r) {
            return r[0];
        }), [1, 4]);
        compare(t.refusals, [[2, "NoStage"]]);
        compare(t.polls, 2);
        // An empty answer: the program held the poll as long as it may.
        made.channel.polled([[]]);
        compare(t.polls, 3);
        made.channel.polled([]);
        compare(t.polls, 4);
    }

    function test_theChannelEndsWhenTheProgramIsGone() {
        var host = makeHost();
        var made = makeChannel(host);
        var t = made.transport;
        made.channel.polled([[[1, "CreateStage", ["Virtual-0", false]], [2, "SetVisible", [true]]]]);
        compare(host.view.panelShown, true);
        // Failed while the program is there: asked again, a second later.
        made.channel.pollFailed();
        t.ownerAnswer(false);
        compare(t.retries, [1000]);
        compare(t.endedCount, 0);
        made.channel.pollFailed();
        t.ownerAnswer(true);
        compare(t.endedCount, 1);
        compare(host.view.staged, false);
        compare(host.view.panelShown, false);
        var polls = t.polls;
        made.channel.polled([[[3, "Hello", []]]]);
        made.channel.start();
        compare(t.polls, polls, "an ended channel asks for nothing");
        compare(t.replies.length, 2);
    }
}
