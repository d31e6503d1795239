// The D-Bus service the program drives: org.wrenmoor.Stage1 at
// /org/wrenmoor/Stage on the shell's own session-bus connection.
//
// Each caller may own one stage; every call acts on the caller's own stage
// alone, and every signal goes to a stage's owner alone. The service watches
// each owner's bus name and removes its stage the moment the name goes, so a
// program that dies (SIGKILL included) leaves nothing on screen. Everything
// a caller sends is checked before it reaches Clutter; every failure is
// answered as a D-Bus error and logged in one line; nothing is thrown into
// the shell.

import * as Calls from './calls.js';
import * as Checks from './checks.js';
import * as Connections from './connections.js';
import * as Errors from './errors.js';
import * as Exclusion from './exclusion.js';
import * as Indicator from './indicator.js';
import * as Interface from './interface.js';
import * as Lists from './lists.js';
import * as Numbers from './numbers.js';
import * as Pixels from './pixels.js';
import * as Rest from './rest.js';
import * as SceneWatch from './sceneWatch.js';
import * as Stage from './stage.js';

// Window types that sit at or above the stage's level.
const ABOVE_TYPES = ['DROPDOWN_MENU', 'POPUP_MENU', 'TOOLTIP', 'NOTIFICATION', 'COMBO', 'DND', 'MENU'];

// ReadFrame and ReadScreen each hold a full picture while they run; a caller
// asking faster than the compositor answers is refused rather than queued.
const MAX_READS_IN_FLIGHT = 2;

// How many repaints of a monitor one window damage or stage call explains.
const EXPLAINED_REPAINTS = 2;

const DISPLAY_CONFIG = 'org.gnome.Mutter.DisplayConfig';
const DISPLAY_CONFIG_PATH = '/org/gnome/Mutter/DisplayConfig';
const DISPLAY_STATE_TYPE = '(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})';
const BUS_CALL_TIMEOUT_MS = 5000;

export class StageService {
    /**
     * @param {object} deps the shell's modules, the version-specific
     *   `platform` and the extension's `metadata` ({version})
     */
    constructor(deps) {
        this._deps = deps;
        this._stages = new Map();
        this._numbers = new Numbers.PanelNumbers();
        this._connections = null;
        this._exported = null;
        this._scene = null;
        this._sign = null;
        this._rebuildLater = 0;
        this._windowsIdle = 0;
        // Per layout monitor: how many of its next repaints are explained.
        this._explained = [];
        this._resting = false;
        this._savedOpacity = 255;
    }

    enable() {
        const {Gio, Main, Meta, St} = this._deps;
        try {
            this._connections = new Connections.Connections('service');
            this._sign = new Indicator.ReadingSign(this._deps);
            this._scene = new SceneWatch.SceneWatch(this._deps, {
                sceneChanged: () => this._queueRebuild(),
                windowsChanged: () => this._queueWindowsChanged(),
                windowDamaged: actor => this._windowDamaged(actor),
                windowMoved: window => this._windowMoved(window),
                afterPaint: view => this._afterPaint(view),
                stageChildAdded: actor => this._raisePanels(actor),
            });
            this._shellPid = new Gio.Credentials().get_unix_pid();
            this._aboveTypes = new Set(ABOVE_TYPES.map(t => Meta.WindowType[t]).filter(t => t !== undefined));
            this._connections.connect(Main.layoutManager, 'monitors-changed', () => this._monitorsChanged());
            this._connections.connect(St.Settings.get(), 'notify::enable-animations', () => this._animationsChanged());
            this._exported = Gio.DBusExportedObject.wrapJSObject(Interface.INTERFACE_XML, this._handlers());
            this._exported.export(Gio.DBus.session, Interface.BUS_PATH);
        } catch (e) {
            this.disable();
            throw e;
        }
    }

    disable() {
        const {GLib} = this._deps;
        for (const stage of [...this._stages.values()]) {
            try {
                this._endStage(stage, 'disabled');
            } catch (e) {
                Connections.logFailure('disable', e);
            }
        }
        this._setRest(false);
        this._exported?.unexport();
        this._exported = null;
        this._connections?.disconnectAll();
        this._connections = null;
        this._scene?.stop();
        this._scene = null;
        this._sign?.set(false);
        this._sign = null;
        if (this._rebuildLater)
            this._deps.platform.laterRemove(this._rebuildLater);
        this._rebuildLater = 0;
        if (this._windowsIdle)
            GLib.source_remove(this._windowsIdle);
        this._windowsIdle = 0;
    }

    // ---- the bus ----------------------------------------------------------

    _handlers() {
        const methods = {
            Hello: this._hello,
            Monitors: this._monitors,
            Windows: this._windows,
            CreateStage: this._createStage,
            SetVisible: this._setVisible,
            SetThrough: this._setThrough,
            SetPointerImage: this._setPointerImage,
            Present: this._present,
            SetPicture: this._setPicture,
            StartMirror: this._startMirror,
            SetExcluded: this._setExcluded,
            StopMirror: this._stopMirror,
            ReadFrame: this._readFrame,
            ReadScreen: this._readScreen,
            EndStage: this._endStageCall,
        };
        const handlers = {};
        for (const [name, method] of Object.entries(methods)) {
            handlers[`${name}Async`] = (params, invocation, fdList) =>
                this._serve(name, method, params, invocation, fdList);
        }
        return handlers;
    }

    _serve(name, method, params, invocation, fdList) {
        const {GLib} = this._deps;
        let answer;
        try {
            const sender = invocation.get_sender();
            if (!sender)
                throw new Errors.StageError(Errors.ErrorKind.NOT_ALLOWED, 'the caller has no bus name');
            answer = Promise.resolve(method.call(this, params, sender, fdList ?? null));
        } catch (e) {
            answer = Promise.reject(e);
        }
        answer.then(values => {
            this._layOut();
            const signature = Interface.OUT_SIGNATURES[name];
            invocation.return_value(signature ? new GLib.Variant(signature, values) : null);
        }).catch(e => {
            // A call that failed part way may have changed the stage too.
            this._layOut();
            Connections.logFailure(name, e);
            const error = Errors.toDBusError(e);
            invocation.return_dbus_error(error.name, error.message);
        });
    }

    // A paint into a buffer or texture (the shell's screenshots, ReadScreen,
    // ReadFrame) paints the actors where they were last laid out and does
    // not lay the stage out first; only a frame does. Actors shown, added
    // or resized since then may be missing from such a paint. So no call
    // answers while a relayout is pending: whatever the caller does once it
    // has the answer, a screenshot included, sees what the call made. The
    // next frame then has no layout left to do, so this costs nothing more.
    _layOut() {
        try {
            // Asking the stage for its allocation lays it out when it
            // needs it, and does nothing when it does not.
            global.stage.get_allocation_box();
        } catch (e) {
            Connections.logFailure('layout', e);
        }
    }

    _signal(owner, name, params = null) {
        try {
            this._deps.Gio.DBus.session.emit_signal(owner, Interface.BUS_PATH, Interface.INTERFACE_NAME,
                name, params);
        } catch (e) {
            Connections.logFailure(`signal ${name}`, e);
        }
    }

    _signalAll(name, params = null) {
        for (const owner of this._stages.keys())
            this._signal(owner, name, params);
    }

    _stageOf(sender) {
        const stage = this._stages.get(sender);
        if (!stage)
            throw new Errors.StageError(Errors.ErrorKind.NO_STAGE, 'the caller has no stage');
        return stage;
    }

    _busCall(destination, path, iface, method, params, replyType) {
        const {Gio, GLib} = this._deps;
        return Calls.gioCall(Gio.DBus.session, 'call', 'call_finish', destination, path, iface, method,
            params, new GLib.VariantType(replyType), Gio.DBusCallFlags.NONE, BUS_CALL_TIMEOUT_MS, null);
    }

    // ---- methods ------------------------------------------------------------

    _hello() {
        const {St} = this._deps;
        return [this._deps.metadata.version, Interface.PROTOCOL_VERSION, St.Settings.get().enable_animations];
    }

    async _monitors() {
        const {Main, Meta} = this._deps;
        const reply = await this._busCall(DISPLAY_CONFIG, DISPLAY_CONFIG_PATH, DISPLAY_CONFIG,
            'GetCurrentState', null, DISPLAY_STATE_TYPE);
        const manager = this._monitorManager();
        const rows = Lists.monitorTuples(reply.recursiveUnpack(), c => manager.get_monitor_for_connector(c),
            Main.layoutManager.monitors, !Meta.is_wayland_compositor());
        return [rows];
    }

    _windows() {
        const {Shell} = this._deps;
        const records = this._windowRecords();
        const tracker = Shell.WindowTracker.get_default();
        const windows = [];
        for (const actor of global.get_window_actors().reverse()) {
            const window = actor.get_meta_window();
            const record = window ? records.get(window) : null;
            if (!record || Lists.isShellHelper(record, this._shellPid))
                continue;
            const frame = window.get_frame_rect();
            windows.push({
                number: record.number,
                pid: record.pid,
                title: window.get_title(),
                appId: Lists.appId({
                    sandboxed: window.get_sandboxed_app_id(),
                    gtk: window.get_gtk_application_id(),
                    desktop: tracker.get_window_app(window)?.get_id() ?? null,
                    wmClass: window.get_wm_class(),
                }),
                rect: {x: frame.x, y: frame.y, width: frame.width, height: frame.height},
                above: window.is_above() || window.is_override_redirect() ||
                    this._aboveTypes.has(window.get_window_type()),
                onScreen: actor.is_mapped() && !window.minimized,
            });
        }
        const order = global.stage.get_children();
        const panels = [...this._stages.values()]
            .sort((a, b) => order.indexOf(b.panel) - order.indexOf(a.panel))
            .map(s => ({number: s.number, pid: s.pid, rect: s.rect, shown: s.shown}));
        return [Lists.windowTuples(panels, windows)];
    }

    async _createStage([connectorName, hidden], sender) {
        const {Gio, GLib, Main} = this._deps;
        if (this._stages.has(sender))
            throw new Errors.StageError(Errors.ErrorKind.STAGE_EXISTS, 'the caller has a stage already');
        const connector = Checks.connector(connectorName);
        const index = this._monitorManager().get_monitor_for_connector(connector);
        const monitor = Main.layoutManager.monitors[index];
        if (index < 0 || !monitor)
            throw Errors.invalidArgs(`no monitor is connected at ${connector}`);

        const number = this._numbers.take();
        let stage;
        try {
            stage = new Stage.Stage(this._deps, {
                owner: sender, number, connector, hidden, monitorIndex: index, monitor: rectOf(monitor),
            });
        } catch (e) {
            this._numbers.give(number);
            throw e;
        }
        this._stages.set(sender, stage);
        try {
            stage.watch = Gio.bus_watch_name_on_connection(Gio.DBus.session, sender,
                Gio.BusNameWatcherFlags.NONE, null,
                Connections.guarded('owner gone', () => this._ownerGone(sender, stage)));
            if (this._stages.size === 1)
                this._scene.start();
            this._updateSign();
        } catch (e) {
            this._endStage(stage, null);
            throw e;
        }

        const reply = await this._busCall('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
            'GetConnectionUnixProcessID', new GLib.Variant('(s)', [sender]), '(u)');
        if (this._stages.get(sender) !== stage)
            throw new Error('the stage ended while it was made');
        [stage.pid] = reply.deepUnpack();
        this._queueWindowsChanged();
        return [stage.number];
    }

    _setVisible([shown], sender) {
        const stage = this._stageOf(sender);
        stage.setVisible(shown);
        this._explainAll();
        this._updateRest();
        this._queueWindowsChanged();
    }

    _setThrough([through], sender) {
        this._stageOf(sender).setThrough(through);
    }

    async _setPointerImage([fd, width, height, stride, density], sender, fdList) {
        const stage = this._stageOf(sender);
        const buffer = Checks.pixelBuffer(width, height, stride);
        const unitsPerPixel = 1 / Checks.density(density);
        const content = await this._readImage(fdList, fd, buffer);
        this._checkAlive(stage);
        stage.setPointerImage(content, width * unitsPerPixel, height * unitsPerPixel);
        this._explainAll();
    }

    _present([values], sender) {
        const stage = this._stageOf(sender);
        stage.setPresent(Checks.present(values, {width: global.stage.width, height: global.stage.height}));
        this._explainAll();
        this._updateRest();
    }

    async _setPicture([fd, width, height, stride], sender, fdList) {
        const stage = this._stageOf(sender);
        const buffer = Checks.pixelBuffer(width, height, stride);
        const content = await this._readImage(fdList, fd, buffer);
        this._checkAlive(stage);
        stage.setStill(content);
        this._explainAll();
        this._updateRest();
    }

    _startMirror([excluded], sender) {
        const stage = this._stageOf(sender);
        stage.setExcluded(Checks.excluded(excluded));
        stage.startMirror();
        this._rebuild(stage, this._windowRecords());
        this._updateRest();
        stage.frameDirty = true;
        // The first Frame follows the first repaint, which a panel off
        // screen would not cause.
        global.stage.queue_redraw();
    }

    _setExcluded([excluded], sender) {
        const stage = this._stageOf(sender);
        // Before the next frame: a window named now must not show in it,
        // through the panel or in the picture.
        stage.setExcluded(Checks.excluded(excluded));
        if (stage.mirroring)
            this._rebuild(stage, this._windowRecords());
        this._updateRest();
    }

    _stopMirror(params, sender) {
        this._stageOf(sender).stopMirror();
        this._explainAll();
        this._updateRest();
    }

    _readFrame([fd, width, height], sender, fdList) {
        const stage = this._stageOf(sender);
        this._checkMayRead(stage);
        Checks.fdIndex(fd, fdList?.get_length() ?? 0);
        const rect = stage.rect;
        const size = Checks.frameSize(width, height, rect, this._pixelsPerUnit(rect));
        return this._whileReading(stage, fdList, fd, async file => {
            const records = this._windowRecords();
            const leftOut = Exclusion.leftOutKeys([...records.values()], stage.excluded);
            const content = this._paintWithout(stage, records, leftOut, size.scale);
            const texture = content.get_texture();
            const rows = await Pixels.textureRows(this._deps, texture, {
                x: 0, y: 0,
                width: Math.min(size.width, texture.get_width()),
                height: Math.min(size.height, texture.get_height()),
            });
            await file.write(rows.pixels);
            return [rows.width, rows.height, rows.stride,
                Exclusion.namedWindows([...records.values()], stage.excluded,
                    [...this._stages.values()].map(s => s.number))];
        });
    }

    _readScreen([fd, withCursor], sender, fdList) {
        const {Shell} = this._deps;
        const stage = this._stageOf(sender);
        this._checkMayRead(stage);
        Checks.fdIndex(fd, fdList?.get_length() ?? 0);
        return this._whileReading(stage, fdList, fd, async file => {
            // The shell paints the stage for the shot without laying it out.
            this._layOut();
            const shooter = new Shell.Screenshot();
            const [content, scale, cursorContent, cursorPoint, cursorScale] = await Calls.gioCall(shooter,
                'screenshot_stage_to_content', 'screenshot_stage_to_content_finish');
            const texture = content.get_texture();
            const r = stage.rect;
            const x = Math.round(r.x * scale);
            const y = Math.round(r.y * scale);
            const area = {
                x, y,
                width: Math.min(Math.round(r.width * scale), texture.get_width() - x),
                height: Math.min(Math.round(r.height * scale), texture.get_height() - y),
            };
            if (area.width < 1 || area.height < 1)
                throw new Error('the monitor lies outside the screenshot');
            const cursorTexture = withCursor ? cursorContent?.get_texture() ?? null : null;
            const rows = await Pixels.textureRows(this._deps, texture, area, {
                textureScale: scale,
                texture: cursorTexture,
                x: (cursorPoint?.x ?? 0) * scale,
                y: (cursorPoint?.y ?? 0) * scale,
                scale: cursorScale ?? 1,
            });
            await file.write(rows.pixels);
            return [rows.width, rows.height, rows.stride];
        });
    }

    _endStageCall(params, sender) {
        this._endStage(this._stageOf(sender), null);
    }

    // ---- stages -------------------------------------------------------------

    _ownerGone(owner, stage) {
        if (this._stages.get(owner) === stage)
            this._endStage(stage, null);
    }

    _endStage(stage, why) {
        const {Gio} = this._deps;
        if (why !== null)
            this._signal(stage.owner, 'StageEnded', new this._deps.GLib.Variant('(s)', [why]));
        this._stages.delete(stage.owner);
        if (stage.watch)
            Gio.bus_unwatch_name(stage.watch);
        this._numbers.give(stage.number);
        try {
            stage.destroy();
        } finally {
            if (this._stages.size === 0) {
                this._scene.stop();
                if (this._rebuildLater)
                    this._deps.platform.laterRemove(this._rebuildLater);
                this._rebuildLater = 0;
            }
            this._updateSign();
            this._updateRest();
            this._queueWindowsChanged();
        }
    }

    _checkAlive(stage) {
        if (this._stages.get(stage.owner) !== stage)
            throw new Errors.StageError(Errors.ErrorKind.NO_STAGE, 'the stage ended during the call');
    }

    _checkMayRead(stage) {
        const visible = stage.hidden ? this._sign.showing : stage.shown;
        if (!visible) {
            throw new Errors.StageError(Errors.ErrorKind.NOT_ALLOWED,
                stage.hidden ? 'the sign that the screen is read is not showing'
                    : 'pixels are read only while the panel is on screen');
        }
    }

    async _whileReading(stage, fdList, fd, read) {
        if (stage.reads >= MAX_READS_IN_FLIGHT)
            throw new Error(`already ${MAX_READS_IN_FLIGHT} reads under way`);
        stage.reads++;
        const file = Pixels.memoryFileOf(this._deps, fdList, fd);
        try {
            return await read(file);
        } finally {
            file.close();
            stage.reads--;
        }
    }

    async _readImage(fdList, fd, buffer) {
        const {Cogl, St} = this._deps;
        Checks.fdIndex(fd, fdList?.get_length() ?? 0);
        const file = Pixels.memoryFileOf(this._deps, fdList, fd);
        let bytes;
        try {
            bytes = await file.read(buffer.bytes);
        } finally {
            file.close();
        }
        // Cairo's ARGB32 is one native-endian word a pixel, alpha on top.
        const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
        const format = littleEndian ? Cogl.PixelFormat.BGRA_8888_PRE : Cogl.PixelFormat.ARGB_8888_PRE;
        const content = St.ImageContent.new_with_preferred_size(buffer.width, buffer.height);
        this._deps.platform.setImageBytes(content, bytes, format, buffer.width, buffer.height, buffer.stride);
        return content;
    }

    _updateSign() {
        this._sign.set([...this._stages.values()].some(s => s.hidden));
    }

    _raisePanels(added) {
        const stages = [...this._stages.values()];
        if (stages.some(s => s.panel === added))
            return;
        for (const stage of stages)
            global.stage.set_child_above_sibling(stage.panel, null);
    }

    // ---- the picture --------------------------------------------------------

    // Every window the compositor has, as the records Exclusion reads.
    _windowRecords() {
        const {Meta} = this._deps;
        const records = new Map();
        const recordOf = window => {
            let record = records.get(window);
            if (record)
                return record;
            const x11 = window.get_client_type() === Meta.WindowClientType.X11;
            record = {
                key: window,
                number: Lists.windowNumber(x11, window.get_description(), window.get_stable_sequence()),
                x11,
                overrideRedirect: window.is_override_redirect(),
                pid: Math.max(0, window.get_pid()),
                parent: null,
                actor: null,
            };
            records.set(window, record);
            const parent = window.get_transient_for();
            record.parent = parent ? recordOf(parent) : null;
            return record;
        };
        for (const actor of global.get_window_actors()) {
            const window = actor.get_meta_window();
            if (window)
                recordOf(window).actor = actor;
        }
        return records;
    }

    _rebuild(stage, records) {
        if (stage.rebuild(Exclusion.leftOutKeys([...records.values()], stage.excluded)))
            stage.frameDirty = true;
    }

    _queueRebuild() {
        if (this._rebuildLater)
            return;
        this._rebuildLater = this._deps.platform.laterAdd(Connections.guarded('rebuild', () => {
            this._rebuildLater = 0;
            const mirroring = [...this._stages.values()].filter(s => s.mirroring);
            if (mirroring.length > 0) {
                const records = this._windowRecords();
                for (const stage of mirroring)
                    this._rebuild(stage, records);
            }
            return false;
        }, false));
    }

    _windowDamaged(actor) {
        const window = actor.get_meta_window();
        if (!window) {
            this._explainAll();
            return;
        }
        const r = window.get_buffer_rect();
        this._explain(r);
        for (const stage of this._stages.values()) {
            if (stage.shows(actor) && overlaps(r, stage.rect))
                stage.frameDirty = true;
        }
    }

    _windowMoved(window) {
        this._explainAll();
        const actor = window.get_compositor_private();
        for (const stage of this._stages.values()) {
            if (actor && stage.shows(actor))
                stage.frameDirty = true;
        }
    }

    // A change often takes two repaints to show (one lays out, the next
    // paints what that queued), and a client's commit can repaint without
    // new damage: an explanation holds for the next two repaints.
    _explainAll() {
        this._explained = this._deps.Main.layoutManager.monitors.map(() => EXPLAINED_REPAINTS);
    }

    _explain(rect) {
        this._deps.Main.layoutManager.monitors.forEach((m, i) => {
            if (overlaps(rect, m))
                this._explained[i] = EXPLAINED_REPAINTS;
        });
    }

    // One Frame per repaint that changed a picture. Each monitor's view is
    // repainted on its own, and 'after-paint' comes for each. The chrome
    // (top bar, notifications, the shell's menus) tells no one when it
    // repaints, so a repaint of a monitor that no window there, no stage
    // call and no read explains is taken to be the chrome's, and a live
    // picture of that monitor shows the chrome.
    _afterPaint(view) {
        const layout = view?.layout ?? null;
        const monitors = this._deps.Main.layoutManager.monitors;
        const painted = monitors.map((m, i) => i).filter(i => !layout || overlaps(layout, monitors[i]));
        const chrome = !painted.some(i => this._explained[i] > 0);
        for (const i of painted)
            this._explained[i] = Math.max(0, (this._explained[i] ?? 0) - 1);
        for (const stage of this._stages.values()) {
            if (!stage.mirroring || !painted.includes(stage.monitorIndex))
                continue;
            if (stage.frameDirty || chrome)
                this._signal(stage.owner, 'Frame');
            stage.frameDirty = false;
        }
    }

    // Paints the monitor as its picture shows it (no panel, no left-out
    // window) into a texture, in this one synchronous call, so nothing
    // hidden here is ever on screen.
    _paintWithout(stage, records, leftOut, scale) {
        const {Clutter, Main, platform} = this._deps;
        const hidden = [];
        const hide = actor => {
            if (actor && actor.visible) {
                actor.visible = false;
                hidden.push(actor);
            }
        };
        for (const s of this._stages.values())
            hide(s.panel);
        for (const record of records.values()) {
            if (leftOut.has(record.key))
                hide(record.actor);
        }
        const resting = this._resting;
        if (resting)
            Main.uiGroup.opacity = this._savedOpacity;
        this._explainAll();
        try {
            // Actors added since the last frame (a new stage's clones) and
            // those shown just now have no place yet.
            this._layOut();
            const r = stage.rect;
            return global.stage.paint_to_content(platform.rectangle(r.x, r.y, r.width, r.height), scale,
                Clutter.PaintFlag.NO_CURSORS);
        } finally {
            if (resting)
                Main.uiGroup.opacity = 0;
            for (const actor of hidden)
                actor.visible = true;
        }
    }

    _pixelsPerUnit(rect) {
        const {platform} = this._deps;
        const [, , , scale] = global.stage.get_capture_final_size(
            platform.rectangle(rect.x, rect.y, rect.width, rect.height));
        return scale > 0 ? scale : 1;
    }

    // ---- the scene at rest --------------------------------------------------

    _updateRest() {
        const {Main} = this._deps;
        const stages = [...this._stages.values()].map(s => ({
            monitorIndex: s.monitorIndex, shown: s.shown, present: s.present, rect: s.rect,
            mirroring: s.mirroring, excluded: s.excluded,
        }));
        this._setRest(Rest.sceneAtRest(Main.layoutManager.monitors.length, stages));
    }

    _setRest(resting) {
        const {Main} = this._deps;
        if (resting === this._resting)
            return;
        this._resting = resting;
        this._explainAll();
        if (resting) {
            this._savedOpacity = Main.uiGroup.opacity;
            Main.uiGroup.opacity = 0;
        } else if (Main.uiGroup.opacity === 0) {
            // Left alone when the shell itself changed it meanwhile.
            Main.uiGroup.opacity = this._savedOpacity;
        }
    }

    // ---- the compositor's news ---------------------------------------------

    _queueWindowsChanged() {
        const {GLib} = this._deps;
        if (this._windowsIdle || this._stages.size === 0)
            return;
        this._windowsIdle = GLib.idle_add(GLib.PRIORITY_DEFAULT_IDLE, Connections.guarded('windows changed', () => {
            this._windowsIdle = 0;
            this._signalAll('WindowsChanged');
            return GLib.SOURCE_REMOVE;
        }, GLib.SOURCE_REMOVE));
    }

    _monitorsChanged() {
        const {Main} = this._deps;
        const manager = this._monitorManager();
        for (const stage of [...this._stages.values()]) {
            const index = manager.get_monitor_for_connector(stage.connector);
            const monitor = Main.layoutManager.monitors[index];
            if (index < 0 || !monitor)
                this._endStage(stage, 'monitor-gone');
            else
                stage.setMonitor(index, rectOf(monitor));
        }
        this._signalAll('MonitorsChanged');
        this._queueRebuild();
        this._updateRest();
    }

    _animationsChanged() {
        const {GLib, St} = this._deps;
        this._signalAll('AnimationsChanged', new GLib.Variant('(b)', [St.Settings.get().enable_animations]));
    }

    _monitorManager() {
        return global.backend.get_monitor_manager();
    }
}

/**
 * @param {object} monitor a layout monitor
 * @returns {{x: number, y: number, width: number, height: number}}
 */
function rectOf(monitor) {
    return {x: monitor.x, y: monitor.y, width: monitor.width, height: monitor.height};
}

/**
 * @param {object} a a rectangle (x, y, width, height)
 * @param {object} b another
 * @returns {boolean} whether they share any area
 */
function overlaps(a, b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}
