.pragma library
// The stage's renderer inside KWin: everything but the drawing itself, which
// the QML around it does. A KWin script cannot export a D-Bus object, so the
// program exports one and this script asks it for work (see
// companions/PROTOCOL.md, "The KWin channel"): Channel holds the long poll,
// Service carries out each request of the protocol and tells the program what
// changed. Nothing here touches KWin directly: the entry file hands in a host
// with the version-specific parts, so that the same logic serves Plasma 5 and
// 6 and runs under qmltestrunner with a fake host.

var PROTOCOL = 1;
var PATH = "/org/wrenmoor/Stage";
var INTERFACE = "org.wrenmoor.Stage1.Channel";
var PANEL_TITLE = "Wrenmoor stage";
var SIGN_TITLE = "Wrenmoor stage sign";

// Bounds of PROTOCOL.md's "Bounds the companion checks".
var LARGEST_SIDE = 16384;
var MOST_EXCLUDED = 65536;
var LAYOUT_REACH = 10;
// A BMP data URL of the largest picture, base64: 4/3 of 4 bytes a pixel.
var LONGEST_IMAGE_URL = 64 * 1024 * 1024;
var IMAGE_URL_HEAD = "data:image/bmp;base64,";
// Window numbers of windows that have no X id, and of the panel: never an X
// id (those stay below 2^29).
var OWN_NUMBER_BIT = 0x80000000;
var MOST_TRANSIENT_DEPTH = 64;

function Refusal(name, message) {
    this.name = name;
    this.message = message;
}

function refuse(name, message) {
    throw new Refusal(name, message);
}

function invalid(message) {
    refuse("InvalidArgs", message);
}

// What a handler threw, as the error the program hears: a refusal stays
// itself, anything else is the script's own fault and says so.
function refusalOf(thrown) {
    if (thrown instanceof Refusal)
        return thrown;
    return new Refusal("Failed", "the KWin script failed: " + thrown);
}

// -- Argument checks --------------------------------------------------------

function isList(value) {
    return value !== null && typeof value === "object" && typeof value.length === "number";
}

function finite(value, what) {
    if (typeof value !== "number" || !isFinite(value))
        invalid(what + " must be a finite number");
    return value;
}

function fraction(value, what) {
    finite(value, what);
    if (value < 0 || value > 1)
        invalid(what + " must lie in 0..1");
    return value;
}

function side(value, what) {
    finite(value, what);
    if (Math.floor(value) !== value || value < 1 || value > LARGEST_SIDE)
        invalid(what + " must be a whole number in 1.." + LARGEST_SIDE);
    return value;
}

function flag(value, what) {
    if (typeof value !== "boolean")
        invalid(what + " must be a boolean");
    return value;
}

function text(value, what) {
    if (typeof value !== "string")
        invalid(what + " must be a string");
    return value;
}

function windowNumber(value, what) {
    finite(value, what);
    if (Math.floor(value) !== value || value < 0 || value > 0xffffffff)
        invalid(what + " must be an unsigned 32-bit number");
    return value;
}

function windowNumbers(value, what) {
    if (!isList(value))
        invalid(what + " must be a list of window numbers");
    if (value.length > MOST_EXCLUDED)
        invalid(what + " holds more than " + MOST_EXCLUDED + " numbers");
    var set = {};
    for (var i = 0; i < value.length; i++)
        set[windowNumber(value[i], what + "[" + i + "]")] = true;
    return set;
}

function imageUrl(value, what) {
    text(value, what);
    if (value.length > LONGEST_IMAGE_URL || value.indexOf(IMAGE_URL_HEAD) !== 0)
        invalid(what + " must be a BMP data URL");
    return value;
}

// A coordinate within reach of the layout: ten times its size each way.
function coordinate(value, what, layoutSize) {
    finite(value, what);
    var reach = LAYOUT_REACH * Math.max(layoutSize, 1);
    if (value < -reach || value > reach)
        invalid(what + " lies too far outside the layout");
    return value;
}

function extent(value, what, layoutSize) {
    coordinate(value, what, layoutSize);
    if (value < 0)
        invalid(what + " must not be negative");
    return value;
}

function arity(args, count, method) {
    if (!isList(args) || args.length !== count)
        invalid(method + " takes " + count + " arguments");
}

// -- Numbers ----------------------------------------------------------------

// FNV-1a, 32 bits, of a string's UTF-16 code units (ids here are ASCII).
function fnv1a(string) {
    var hash = 0x811c9dc5;
    for (var i = 0; i < string.length; i++) {
        hash ^= string.charCodeAt(i);
        hash = Math.imul(hash, 0x01000193) >>> 0;
    }
    return hash >>> 0;
}

// Window numbers, kept for each window's life: an X11 window keeps its X id,
// any other gets FNV-1a of its KWin id with the top bit set, the next free
// number on the (unlikely) clash.
function Numbers() {
    this.byKey = {};
    this.taken = {};
}

Numbers.prototype.claim = function (key, wanted) {
    var known = this.byKey[key];
    if (known !== undefined)
        return known;
    var number = wanted >>> 0;
    while (this.taken[number] !== undefined)
        number = ((number + 1) | OWN_NUMBER_BIT) >>> 0;
    this.byKey[key] = number;
    this.taken[number] = key;
    return number;
};

Numbers.prototype.of = function (window) {
    var key = String(window.internalId);
    var x11 = window.windowId;
    if (typeof x11 === "number" && x11 > 0 && x11 < OWN_NUMBER_BIT)
        return this.claim(key, x11);
    return this.claim(key, fnv1a(key) | OWN_NUMBER_BIT);
};

Numbers.prototype.forget = function (window) {
    var key = String(window.internalId);
    var number = this.byKey[key];
    if (number === undefined)
        return;
    delete this.byKey[key];
    delete this.taken[number];
};

// -- Windows ----------------------------------------------------------------

// At or above the stage's level, as PROTOCOL.md counts it.
function isAbove(window) {
    return !!(window.keepAbove || window.popupMenu || window.dropdownMenu || window.tooltip || window.notification ||
              window.criticalNotification || window.onScreenDisplay || window.popupWindow || window.comboBox ||
              window.appletPopup);
}

// KWin's own windows (the stages' panels and signs among them) are never
// shown in a picture nor listed as the desktop's.
function isStagePart(window) {
    var title = String(window.caption);
    return title === PANEL_TITLE || title === SIGN_TITLE;
}

function isShown(window) {
    return !window.minimized && !window.hidden && !window.deleted;
}

function frameOf(window) {
    var g = window.frameGeometry;
    return {x: g.x, y: g.y, width: g.width, height: g.height};
}

function intersects(a, b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// True when `window` or a window it is transient for (its parent, the
// parent's parent...) is named in `excluded`: a Wayland popup is a window of
// its own whose parent is the window that opened it.
function leftOut(window, excluded, numbers) {
    var w = window;
    for (var depth = 0; w && depth < MOST_TRANSIENT_DEPTH; depth++) {
        if (excluded[numbers.of(w)])
            return true;
        w = w.transientFor;
    }
    return false;
}

function appOf(window) {
    var desktop = window.desktopFileName ? String(window.desktopFileName) : "";
    return desktop !== "" ? desktop : String(window.resourceClass);
}

function wholeNumber(value) {
    return Math.round(Number(value) || 0);
}

// -- Outputs ----------------------------------------------------------------

// The outputs in KWin's support information (org.kde.KWin's
// supportInformation): KWin 5.27 gives its scripts no list of its outputs,
// and this text has each one's name, geometry and scale:
//   Screen 0:
//   ---------
//   Name: Virtual-0
//   Geometry: 0,0,1280x800
//   Scale: 1
// Vendor, product and serial it does not tell.
function supportScreens(information) {
    var screens = [];
    var current = null;
    var lines = String(information).split("\n");
    for (var i = 0; i < lines.length; i++) {
        var line = lines[i].trim();
        if (/^Screen [0-9]+:$/.test(line)) {
            current = {name: "", vendor: "", product: "", serial: "", x: 0, y: 0, width: 0, height: 0, scale: 1};
            screens.push(current);
            continue;
        }
        // The section ends at the next heading's underline of "=".
        if (/^=+$/.test(line) && screens.length > 0)
            break;
        if (current === null)
            continue;
        var field = /^(Name|Geometry|Scale): *(.*)$/.exec(line);
        if (field === null)
            continue;
        if (field[1] === "Name") {
            current.name = field[2];
        } else if (field[1] === "Scale") {
            var scale = Number(field[2]);
            current.scale = isFinite(scale) && scale > 0 ? scale : 1;
        } else {
            var g = /^(-?[0-9]+),(-?[0-9]+),([0-9]+)x([0-9]+)$/.exec(field[2]);
            if (g !== null) {
                current.x = Number(g[1]);
                current.y = Number(g[2]);
                current.width = Number(g[3]);
                current.height = Number(g[4]);
            }
        }
    }
    return screens.filter(function (s) {
        return s.name !== "" && s.width > 0 && s.height > 0;
    });
}

// -- Frame notices ----------------------------------------------------------

// A notice with at most one on its way: wanted again while one is on its way,
// it goes once more when that one is answered.
function Notifier(send) {
    this.send = send;
    this.inFlight = false;
    this.again = false;
}

Notifier.prototype.want = function () {
    if (this.inFlight) {
        this.again = true;
        return;
    }
    this.inFlight = true;
    var self = this;
    this.send(function () {
        self.inFlight = false;
        if (self.again) {
            self.again = false;
            self.want();
        }
    });
};

// -- The service ------------------------------------------------------------

// The requests of the protocol, each with the number of its arguments and
// whether it acts on the caller's stage.
var REQUESTS = {
    Hello: {count: 0, stage: false},
    Monitors: {count: 0, stage: false},
    Windows: {count: 0, stage: false},
    CreateStage: {count: 2, stage: false},
    SetVisible: {count: 1, stage: true},
    SetThrough: {count: 1, stage: true},
    SetPointerImage: {count: 4, stage: true},
    Present: {count: 10, stage: true},
    SetPicture: {count: 3, stage: true},
    StartMirror: {count: 1, stage: true},
    SetExcluded: {count: 1, stage: true},
    StopMirror: {count: 0, stage: true},
    ReadFrame: {count: 2, stage: true},
    ReadScreen: {count: 1, stage: true},
    EndStage: {count: 0, stage: true}
};

// The view's values with no stage: what the QML draws from.
function restingView() {
    return {
        staged: false,
        hiddenStage: false,
        outX: 0,
        outY: 0,
        outW: 1,
        outH: 1,
        panelShown: false,
        through: true,
        night: 0,
        picX: 0,
        picY: 0,
        picW: 0,
        picH: 0,
        picOpacity: 0,
        pointerShown: false,
        pointerX: 0,
        pointerY: 0,
        pointerW: 0,
        pointerH: 0,
        pointerUrl: "",
        stillUrl: "",
        mirroring: false
    };
}

// host: what the entry file gives, for its KWin:
//   version, ownerName, ownerPid: the program's version and who it serves
//   logical: stage units are points (Wayland), not pixels (X11)
//   screens(): [{name, vendor, product, serial, x, y, width, height, scale}]
//   windows(): KWin's windows
//   apply(values): sets the view's values (restingView's names)
//   tell(what, args, done): sends a notice to the program, `done` once answered
//   shoot(width, height, done): the scene as a BMP data URL, or null, to done
//   showsChanged(): what the picture shows changed (the windows left out, the monitor)
function Service(host) {
    this.host = host;
    this.numbers = new Numbers();
    this.excluded = {};
    this.view = restingView();
    this.panelNumber = 0;
    this.connector = "";
    var tell = function (what) {
        return new Notifier(function (done) {
            host.tell(what, [], done);
        });
    };
    this.frames = tell("Frame");
    this.windowsChanged = tell("WindowsChanged");
    this.monitorsChanged = tell("MonitorsChanged");
}

Service.prototype.set = function (values) {
    for (var key in values)
        this.view[key] = values[key];
    this.host.apply(values);
};

Service.prototype.layout = function () {
    var screens = this.host.screens();
    var right = 0, bottom = 0;
    for (var i = 0; i < screens.length; i++) {
        right = Math.max(right, screens[i].x + screens[i].width);
        bottom = Math.max(bottom, screens[i].y + screens[i].height);
    }
    return {width: right, height: bottom};
};

Service.prototype.output = function () {
    var v = this.view;
    return {x: v.outX, y: v.outY, width: v.outW, height: v.outH};
};

// Pixels go to the stage's owner only while the user can see that a stage
// reads the screen: its panel shows, or, for a hidden stage, its sign.
Service.prototype.pixelsAllowed = function () {
    return this.view.staged && (this.view.hiddenStage || this.view.panelShown);
};

// Whether the picture shows `window`: on the stage's monitor, not minimized,
// neither a stage's own window nor left out, nor a popup of one left out.
Service.prototype.shows = function (window) {
    if (!window || !this.view.staged || !isShown(window) || isStagePart(window))
        return false;
    if (!intersects(frameOf(window), this.output()))
        return false;
    return !leftOut(window, this.excluded, this.numbers);
};

// Carries out one request: `answer(values)` with the request's out values
// (PROTOCOL.md's "out" column, in order) or `refuseWith(name, message)`, now
// or, for a frame, once its pixels are there.
Service.prototype.handle = function (method, args, answer, refuseWith) {
    try {
        var request = REQUESTS.hasOwnProperty(method) ? REQUESTS[method] : null;
        if (request === null)
            refuse("InvalidArgs", "no request " + method);
        arity(args, request.count, method);
        if (request.stage && !this.view.staged)
            refuse("NoStage", "the caller has no stage");
        var result = this["on" + method](args, answer, refuseWith);
        if (result !== undefined)
            answer(result);
    } catch (thrown) {
        var refusal = refusalOf(thrown);
        refuseWith(refusal.name, refusal.message);
    }
};

Service.prototype.onHello = function () {
    return [this.host.version, PROTOCOL];
};

Service.prototype.onMonitors = function () {
    var screens = this.host.screens();
    var list = [];
    for (var i = 0; i < screens.length; i++) {
        var s = screens[i];
        list.push([String(s.name), String(s.vendor), String(s.product), String(s.serial), wholeNumber(s.x),
                   wholeNumber(s.y), wholeNumber(s.width), wholeNumber(s.height), Number(s.scale) || 1,
                   !!this.host.logical]);
    }
    return [list];
};

Service.prototype.windowEntry = function (window, screens) {
    var f = frameOf(window);
    var onScreen = false;
    if (isShown(window)) {
        for (var i = 0; i < screens.length && !onScreen; i++)
            onScreen = intersects(f, screens[i]);
    }
    return [this.numbers.of(window), Math.max(0, wholeNumber(window.pid)), String(window.caption), appOf(window),
            wholeNumber(f.x), wholeNumber(f.y), wholeNumber(f.width), wholeNumber(f.height), isAbove(window), onScreen];
};

Service.prototype.onWindows = function () {
    var windows = this.host.windows();
    var screens = this.host.screens();
    var sorted = [];
    for (var i = 0; i < windows.length; i++) {
        if (!windows[i].deleted && !isStagePart(windows[i]))
            sorted.push(windows[i]);
    }
    sorted.sort(function (a, b) {
        return b.stackingOrder - a.stackingOrder;
    });
    var list = [];
    if (this.view.staged) {
        var v = this.view;
        list.push([this.panelNumber, Math.max(0, wholeNumber(this.host.ownerPid)), PANEL_TITLE, "wrenmoor-stage",
                   wholeNumber(v.outX), wholeNumber(v.outY), wholeNumber(v.outW), wholeNumber(v.outH), true,
                   v.panelShown && !v.hiddenStage]);
    }
    for (var j = 0; j < sorted.length; j++)
        list.push(this.windowEntry(sorted[j], screens));
    return [list];
};

Service.prototype.onCreateStage = function (args) {
    var connector = text(args[0], "connector");
    var hidden = flag(args[1], "hidden");
    if (this.view.staged)
        refuse("StageExists", "the caller has a stage already");
    var screens = this.host.screens();
    var screen = null;
    for (var i = 0; i < screens.length; i++) {
        if (String(screens[i].name) === connector)
            screen = screens[i];
    }
    if (screen === null)
        invalid("no monitor " + connector);
    this.connector = connector;
    // Never an X id nor, but on a clash, any other window's.
    this.panelNumber = this.numbers.claim("panel " + this.host.ownerName,
                                          fnv1a("panel " + this.host.ownerName) | OWN_NUMBER_BIT);
    var values = restingView();
    values.staged = true;
    values.hiddenStage = hidden;
    values.outX = screen.x;
    values.outY = screen.y;
    values.outW = screen.width;
    values.outH = screen.height;
    values.picW = screen.width;
    values.picH = screen.height;
    this.excluded = {};
    this.set(values);
    this.host.showsChanged();
    this.windowsChanged.want();
    return [this.panelNumber];
};

Service.prototype.onSetVisible = function (args) {
    var shown = flag(args[0], "shown");
    // A hidden stage's panel never shows; its sign says the screen is read.
    if (!this.view.hiddenStage && shown !== this.view.panelShown) {
        this.set({panelShown: shown});
        this.windowsChanged.want();
    }
    return [];
};

Service.prototype.onSetThrough = function (args) {
    this.set({through: flag(args[0], "through")});
    return [];
};

Service.prototype.onSetPointerImage = function (args) {
    var url = imageUrl(args[0], "pixels");
    var width = side(args[1], "width");
    var height = side(args[2], "height");
    var density = finite(args[3], "density");
    if (density <= 0 || density > 64)
        invalid("density must lie in (0, 64]");
    this.set({pointerUrl: url, pointerW: width / density, pointerH: height / density});
    return [];
};

Service.prototype.onPresent = function (args) {
    var layout = this.layout();
    var values = {
        night: fraction(args[0], "night"),
        picX: coordinate(args[1], "picture x", layout.width),
        picY: coordinate(args[2], "picture y", layout.height),
        picW: extent(args[3], "picture width", layout.width),
        picH: extent(args[4], "picture height", layout.height),
        picOpacity: fraction(args[5], "picture opacity"),
        pointerShown: flag(args[6], "pointer shown"),
        pointerX: coordinate(args[7], "pointer x", layout.width),
        pointerY: coordinate(args[8], "pointer y", layout.height)
    };
    flag(args[9], "settled");
    // The view places everything inside the panel, whose origin is the output's.
    values.picX -= this.view.outX;
    values.picY -= this.view.outY;
    values.pointerX -= this.view.outX;
    values.pointerY -= this.view.outY;
    this.set(values);
    return [];
};

Service.prototype.onSetPicture = function (args) {
    var url = imageUrl(args[0], "pixels");
    side(args[1], "width");
    side(args[2], "height");
    this.set({stillUrl: url, mirroring: false});
    return [];
};

Service.prototype.setExcluded = function (list) {
    this.excluded = windowNumbers(list, "excluded");
    this.host.showsChanged();
};

Service.prototype.onStartMirror = function (args) {
    this.setExcluded(args[0]);
    this.set({stillUrl: "", mirroring: true});
    this.frames.want();
    return [];
};

Service.prototype.onSetExcluded = function (args) {
    this.setExcluded(args[0]);
    if (this.view.mirroring)
        this.frames.want();
    return [];
};

Service.prototype.onStopMirror = function () {
    this.set({mirroring: false});
    return [];
};

// The numbers of the windows the picture leaves out: the panel, and those
// named or transient for one named.
Service.prototype.leftOutNow = function () {
    var windows = this.host.windows();
    var list = [this.panelNumber];
    for (var i = 0; i < windows.length; i++) {
        if (!windows[i].deleted && leftOut(windows[i], this.excluded, this.numbers))
            list.push(this.numbers.of(windows[i]));
    }
    return list;
};

Service.prototype.onReadFrame = function (args, answer, refuseWith) {
    var width = side(args[0], "width");
    var height = side(args[1], "height");
    if (!this.pixelsAllowed())
        refuse("NotAllowed", "the stage's panel is not on screen");
    var self = this;
    this.host.shoot(width, height, function (url) {
        if (url === null || !self.pixelsAllowed())
            return refuseWith("Failed", "the scene could not be read");
        answer([width, height, self.leftOutNow(), url]);
    });
    return undefined;
};

// The program takes the screenshot itself from KWin (ScreenShot2); the script
// says whether it may, and of which output.
Service.prototype.onReadScreen = function (args) {
    flag(args[0], "cursor");
    if (!this.pixelsAllowed())
        refuse("NotAllowed", "the stage's panel is not on screen");
    return [this.connector];
};

Service.prototype.onEndStage = function () {
    this.end();
    this.windowsChanged.want();
    return [];
};

Service.prototype.end = function () {
    this.excluded = {};
    this.connector = "";
    this.set(restingView());
    this.host.showsChanged();
};

// -- What KWin tells ------------------------------------------------------------

// A window repainted: the picture changed where it shows it.
Service.prototype.windowPainted = function (window) {
    if (this.view.mirroring && this.shows(window))
        this.frames.want();
};

// A window came, moved, restacked, changed its title or was minimized: the
// list changed, and the picture with it unless the window is left out (a
// window left out never shows, so its coming and going change nothing there).
Service.prototype.windowChanged = function (window) {
    this.windowsChanged.want();
    if (this.view.mirroring && !isStagePart(window) && !leftOut(window, this.excluded, this.numbers))
        this.frames.want();
};

Service.prototype.windowGone = function (window) {
    this.windowChanged(window);
    this.numbers.forget(window);
};

// Another virtual desktop shows: other windows, all of them new to the picture.
Service.prototype.desktopChanged = function () {
    this.windowsChanged.want();
    if (this.view.mirroring)
        this.frames.want();
};

// The monitors changed: a stage whose monitor went ends.
Service.prototype.screensChanged = function () {
    this.monitorsChanged.want();
    if (!this.view.staged)
        return;
    var screens = this.host.screens();
    for (var i = 0; i < screens.length; i++) {
        if (String(screens[i].name) === this.connector) {
            var s = screens[i];
            this.set({outX: s.x, outY: s.y, outW: s.width, outH: s.height});
            this.host.showsChanged();
            return;
        }
    }
    this.end();
    this.host.tell("StageEnded", ["monitor-gone"], function () {});
};

// -- Window signals -------------------------------------------------------------

// What each window's signals tell the service. Connections made from script
// code outlive the script in KWin unless undone, and then call into a script
// that is gone: every one is undone in detach.
var PAINT_SIGNALS = ["damaged"];
var CHANGE_SIGNALS = ["frameGeometryChanged", "stackingOrderChanged", "captionChanged", "minimizedChanged",
                      "desktopChanged", "desktopsChanged", "keepAboveChanged", "windowShown", "windowHidden"];

function Hooks(service) {
    this.service = service;
    this.attached = [];
}

Hooks.prototype.find = function (window) {
    for (var i = 0; i < this.attached.length; i++) {
        if (this.attached[i].window === window)
            return i;
    }
    return -1;
};

Hooks.prototype.attach = function (window) {
    if (!window || this.find(window) >= 0)
        return;
    var service = this.service;
    var entry = {window: window, links: []};
    var link = function (names, handler) {
        for (var i = 0; i < names.length; i++) {
            var signal = window[names[i]];
            // Not every KWin has every signal.
            if (signal && typeof signal.connect === "function") {
                signal.connect(handler);
                entry.links.push({signal: signal, handler: handler});
            }
        }
    };
    link(PAINT_SIGNALS, function () {
        service.windowPainted(window);
    });
    link(CHANGE_SIGNALS, function () {
        service.windowChanged(window);
    });
    this.attached.push(entry);
};

Hooks.prototype.detach = function (window) {
    var at = this.find(window);
    if (at < 0)
        return;
    var links = this.attached[at].links;
    for (var i = 0; i < links.length; i++) {
        try {
            links[i].signal.disconnect(links[i].handler);
        } catch (gone) {
            // The window went first, and its connections with it.
        }
    }
    this.attached.splice(at, 1);
};

Hooks.prototype.detachAll = function () {
    while (this.attached.length > 0)
        this.detach(this.attached[this.attached.length - 1].window);
};

// -- The channel ----------------------------------------------------------------

// The long poll to the program. transport: poll() asks for work, answering
// through polled(requests) or pollFailed(); reply(serial, values) and
// refuse(serial, name, message) answer a request; ownerGone(done(gone)) asks
// the bus whether the program's name went; retry(after) asks again later.
function Channel(service, transport) {
    this.service = service;
    this.transport = transport;
    this.ended = false;
}

Channel.prototype.start = function () {
    if (!this.ended)
        this.transport.poll();
};

// A batch of requests, each [serial, method, arguments]; an empty batch (the
// program held the poll as long as it may) only asks again.
Channel.prototype.polled = function (values) {
    if (this.ended)
        return;
    var batch = values && values.length === 1 ? values[0] : null;
    if (isList(batch)) {
        for (var i = 0; i < batch.length; i++)
            this.carryOut(batch[i]);
    }
    if (!this.ended)
        this.transport.poll();
};

Channel.prototype.carryOut = function (request) {
    if (!isList(request) || request.length !== 3 || typeof request[0] !== "number" || typeof request[1] !== "string")
        return;
    var serial = request[0];
    var transport = this.transport;
    var answered = false;
    var once = function (send) {
        return function () {
            if (answered)
                return;
            answered = true;
            send.apply(null, arguments);
        };
    };
    this.service.handle(request[1], request[2], once(function (values) {
        transport.reply(serial, values);
    }), once(function (name, message) {
        transport.refuse(serial, name, message);
    }));
};

// The poll failed: the program is gone (its name left the bus, as on any
// exit, SIGKILL included), or it stopped answering for a while.
Channel.prototype.pollFailed = function () {
    if (this.ended)
        return;
    var self = this;
    this.transport.ownerGone(function (gone) {
        if (self.ended)
            return;
        if (gone)
            self.end();
        else
            self.transport.retry(1000);
    });
};

Channel.prototype.end = function () {
    if (this.ended)
        return;
    this.ended = true;
    this.service.end();
    this.transport.ended();
};
