// One stage: a panel over its monitor holding the dimming, the picture and
// the pointer, drawn as its owner says. It keeps no time and makes no
// decision of its own; the service calls it.
//
// The panel is a child of global.stage, above Main.uiGroup (where the
// shell's magnifier puts its view), so that it covers the top bar and every
// window, menu and notification, and the service keeps it top-most when the
// shell adds other actors to the stage later. Letting input through is
// making the panel unpickable: Clutter then finds what lies below, down to
// the real windows. Taking input is making it reactive and stopping every
// event it gets; on X11 the X server only hands the shell input inside the
// shell's input region, so there the panel is also tracked as chrome.

import * as Picture from './picture.js';
import * as Rest from './rest.js';

export class Stage {
    /**
     * @param {object} deps the shell's modules
     * @param {object} params {owner, number, connector, hidden, monitorIndex,
     *   monitor} with monitor {x, y, width, height} in stage units
     */
    constructor(deps, params) {
        this._deps = deps;
        this.owner = params.owner;
        this.number = params.number;
        this.connector = params.connector;
        this.hidden = params.hidden;
        this.monitorIndex = params.monitorIndex;
        this.pid = 0;
        // The service's: its watch of the owner's name, its reads under way.
        this.watch = 0;
        this.reads = 0;
        this.excluded = new Set();
        this.frameDirty = false;
        this.present = null;
        this._rect = {...params.monitor};
        this._through = true;
        this._tracked = false;
        this._live = null;
        this._still = null;
        this._pointerImage = false;
        this._build();
    }

    _build() {
        const {Clutter, Shell, St} = this._deps;
        this._panel = new Clutter.Actor({name: 'wrenmoor-stage-panel', reactive: false, visible: false});
        try {
            this._dim = new St.Widget({style: 'background-color: black;', reactive: false, opacity: 0});
            this._picture = new Clutter.Actor({reactive: false, clip_to_allocation: true});
            this._pointer = new Clutter.Actor({reactive: false, visible: false});
            this._panel.add_child(this._dim);
            this._panel.add_child(this._picture);
            this._panel.add_child(this._pointer);
            // Crossing events must propagate; everything else stops here.
            const crossing = [Clutter.EventType.ENTER, Clutter.EventType.LEAVE];
            this._eventId = this._panel.connect('event', (actor, event) =>
                crossing.includes(event.type()) ? Clutter.EVENT_PROPAGATE : Clutter.EVENT_STOP);
            global.stage.add_child(this._panel);
            Shell.util_set_hidden_from_pick(this._panel, true);
            this._place();
        } catch (e) {
            this._panel.destroy();
            throw e;
        }
    }

    /** @returns {object} the panel's actor */
    get panel() {
        return this._panel;
    }

    /** @returns {object} the monitor's rectangle, in stage units */
    get rect() {
        return {...this._rect};
    }

    /** @returns {boolean} whether the panel is on screen */
    get shown() {
        return this._panel.visible;
    }

    /** @returns {boolean} whether the picture shows the monitor live */
    get mirroring() {
        return this._live !== null;
    }

    /**
     * @param {number} index the monitor's index in the layout now
     * @param {object} rect its rectangle now, in stage units
     */
    setMonitor(index, rect) {
        this.monitorIndex = index;
        this._rect = {...rect};
        this._place();
        this._live?.moveTo(rect);
    }

    /**
     * @param {boolean} shown whether the panel is on screen
     */
    setVisible(shown) {
        this._panel.visible = shown && !this.hidden;
    }

    /**
     * @param {boolean} through whether pointer input passes to what lies below
     */
    setThrough(through) {
        if (through === this._through)
            return;
        const {Main, Meta, Shell} = this._deps;
        this._through = through;
        this._panel.reactive = !through;
        Shell.util_set_hidden_from_pick(this._panel, through);
        // Clutter keeps the last pick until something is redrawn; without
        // this the pointer would go on finding what it found before.
        this._panel.queue_redraw();
        if (!Meta.is_wayland_compositor()) {
            if (through)
                this._untrack();
            else
                Main.layoutManager.trackChrome(this._panel, {affectsInputRegion: true});
            this._tracked = !through;
        }
    }

    /**
     * @param {object} content the pointer's image (a Clutter.Content)
     * @param {number} width its width in stage units
     * @param {number} height its height in stage units
     */
    setPointerImage(content, width, height) {
        this._pointer.set_content(content);
        this._pointer.set_size(width, height);
        this._pointerImage = true;
        this._applyPointer();
    }

    /**
     * @param {object} values a Present call's values, checked
     */
    setPresent(values) {
        this.present = values;
        this._applyPresent();
    }

    /**
     * @param {Set<number>} excluded the window numbers the picture leaves
     *   out; the service rebuilds the live picture for them
     */
    setExcluded(excluded) {
        this.excluded = excluded;
        this._applyPresent();
    }

    /**
     * Shows a still image as the picture, stretched to its rectangle.
     *
     * @param {object} content the image (a Clutter.Content)
     */
    setStill(content) {
        this.stopMirror();
        this._still = new this._deps.Clutter.Actor({reactive: false, content});
        this._still.set_size(this._rect.width, this._rect.height);
        this._picture.add_child(this._still);
    }

    /**
     * Starts the live picture; the service builds its clones.
     */
    startMirror() {
        this.stopMirror();
        this._live = new Picture.LivePicture(this._deps, this._picture, this._rect);
        this._applyPresent();
    }

    stopMirror() {
        this._still?.destroy();
        this._still = null;
        this._live?.destroy();
        this._live = null;
        this._applyPresent();
    }

    /**
     * @param {Set<object>} leftOut the Meta.Windows the picture must not show
     * @returns {boolean} whether the picture changed
     */
    rebuild(leftOut) {
        return this._live?.rebuild(leftOut) ?? false;
    }

    /**
     * @param {object} actor a Meta.WindowActor
     * @returns {boolean} whether the live picture shows it
     */
    shows(actor) {
        return this._live?.shows(actor) ?? false;
    }

    destroy() {
        this.stopMirror();
        if (this._tracked)
            this._untrack();
        this._panel.disconnect(this._eventId);
        this._panel.destroy();
        this._panel = null;
    }

    _untrack() {
        this._deps.Main.layoutManager.untrackChrome(this._panel);
        this._tracked = false;
    }

    _place() {
        const r = this._rect;
        this._panel.set_position(r.x, r.y);
        this._panel.set_size(r.width, r.height);
        this._dim.set_size(r.width, r.height);
        this._picture.set_size(r.width, r.height);
        this._still?.set_size(r.width, r.height);
        this._applyPresent();
    }

    _applyPresent() {
        const r = this._rect;
        const p = this.present;
        const picture = p?.picture ?? r;
        // Within 1/255 of opaque and still, both are drawn opaque: Clutter
        // then paints them without blending, and the picture without first
        // drawing its clones into a texture of their own to fade them as one.
        const opaque = Rest.stageAtRest({shown: true, present: p});
        // A picture that would be the scene itself is not drawn: the
        // service then keeps the scene painted, and it shows through.
        const through = Rest.showsScene(this._restState());
        const dimLevel = opaque ? 255 : Rest.level(p?.night ?? 0);
        const pictureLevel = opaque ? 255 : Rest.level(p?.pictureOpacity ?? 1);
        this._dim.opacity = through ? 0 : dimLevel;
        this._picture.set_position(picture.x - r.x, picture.y - r.y);
        const scaleX = picture.width / r.width;
        const scaleY = picture.height / r.height;
        // A picture shrunk to nothing is hidden rather than drawn through a
        // matrix that cannot be inverted.
        this._picture.visible = scaleX > 1e-6 && scaleY > 1e-6;
        this._picture.set_scale(scaleX, scaleY);
        this._picture.opacity = through ? 0 : pictureLevel;
        this._applyPointer();
    }

    _restState() {
        return {
            shown: this.shown, present: this.present, rect: this._rect, mirroring: this.mirroring,
            excluded: this.excluded,
        };
    }

    _applyPointer() {
        const p = this.present;
        this._pointer.visible = this._pointerImage && (p?.pointerShown ?? false);
        if (p)
            this._pointer.set_position(p.pointer.x - this._rect.x, p.pointer.y - this._rect.y);
    }
}
