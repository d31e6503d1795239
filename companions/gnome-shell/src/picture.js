// The live picture: one Clutter.Clone for each thing the monitor shows, in
// the order the shell paints them, except the windows left out.
//
// The real scene is Main.uiGroup: window_group (the background group and
// the windows), the chrome (top bar, message tray, the shell's menus and
// dialogs) and top_window_group (X11 override-redirect windows: menus and
// tooltips). The two window groups are cloned child by child so that a
// left-out window, and its menus in top_window_group, can be skipped;
// cloning a group whole would bring them back. Each clone is placed where
// its source is (BindConstraint) and copies the source's visibility,
// opacity and transform: a clone paints its source even while the source is
// hidden or transparent, so without these a window fading out, or the
// overview's hidden groups, would show in the picture. Panels live on
// global.stage, outside uiGroup, so no stage ever shows a panel.

// What a clone copies from its source, besides its position.
const COPIED = ['visible', 'opacity', 'scale-x', 'scale-y', 'pivot-point', 'translation-x', 'translation-y'];

export class LivePicture {
    /**
     * @param {object} deps the shell's modules ({Clutter, GObject, Meta, Main})
     * @param {object} container the picture's actor, one stage unit a unit,
     *   its origin at the monitor's top-left
     * @param {object} monitor {x, y} the monitor's origin in stage units
     */
    constructor(deps, container, monitor) {
        this._deps = deps;
        // Clones sit at their sources' stage coordinates; this shifts the
        // monitor's origin to the container's.
        this._inner = new deps.Clutter.Actor({reactive: false, x: -monitor.x, y: -monitor.y});
        container.add_child(this._inner);
        this._shown = new Set();
        this._lastPlan = null;
    }

    /**
     * @param {object} monitor {x, y} the monitor's new origin
     */
    moveTo(monitor) {
        this._inner.set_position(-monitor.x, -monitor.y);
    }

    /**
     * @param {object} actor a Meta.WindowActor
     * @returns {boolean} whether the picture shows it
     */
    shows(actor) {
        return this._shown.has(actor);
    }

    /**
     * Builds the clones again, from the scene as it is now; nothing is done
     * when the same sources would be cloned in the same order (restacks
     * and focus changes often leave them as they were).
     *
     * @param {Set<object>} leftOut the Meta.Windows not to show
     * @returns {boolean} whether the picture changed
     */
    rebuild(leftOut) {
        const plan = this._plan(leftOut);
        if (this._lastPlan && plan.length === this._lastPlan.length &&
            plan.every((source, i) => source === this._lastPlan[i]))
            return false;
        this._lastPlan = plan;
        const {Meta} = this._deps;
        this._inner.destroy_all_children();
        this._shown.clear();
        let box = this._inner;
        for (const source of plan) {
            if (source === global.window_group || source === global.top_window_group) {
                box = this._box(source);
                continue;
            }
            if (source === null) {
                box = this._inner;
                continue;
            }
            if (source instanceof Meta.WindowActor)
                this._shown.add(source);
            this._clone(source, box);
        }
        return true;
    }

    // What to clone, in order: chrome actors, and each window group as
    // itself followed by its children shown, then null where it ends.
    _plan(leftOut) {
        const {Main, Meta} = this._deps;
        const plan = [];
        for (const child of Main.uiGroup.get_children()) {
            if (child !== global.window_group && child !== global.top_window_group) {
                plan.push(child);
                continue;
            }
            plan.push(child);
            for (const actor of child.get_children()) {
                const window = actor instanceof Meta.WindowActor ? actor.get_meta_window() : null;
                if (!(actor instanceof Meta.WindowActor) || window && !leftOut.has(window))
                    plan.push(actor);
            }
            plan.push(null);
        }
        return plan;
    }

    destroy() {
        this._shown.clear();
        this._lastPlan = null;
        this._inner.destroy();
        this._inner = null;
    }

    _box(group) {
        const box = new this._deps.Clutter.Actor({reactive: false});
        this._follow(group, box, ['visible', 'opacity']);
        this._inner.add_child(box);
        return box;
    }

    _clone(source, parent) {
        const clone = new this._deps.Clutter.Clone({source, reactive: false});
        this._follow(source, clone, COPIED);
        parent.add_child(clone);
    }

    _follow(source, target, properties) {
        const {Clutter, GObject} = this._deps;
        target.add_constraint(new Clutter.BindConstraint({source, coordinate: Clutter.BindCoordinate.POSITION}));
        for (const property of properties)
            source.bind_property(property, target, property, GObject.BindingFlags.SYNC_CREATE);
    }
}
