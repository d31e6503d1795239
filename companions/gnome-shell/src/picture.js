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
     * Builds the clones again, from the scene as it is now.
     *
     * @param {Set<object>} leftOut the Meta.Windows not to show
     */
    rebuild(leftOut) {
        const {Main} = this._deps;
        this._inner.destroy_all_children();
        this._shown.clear();
        for (const child of Main.uiGroup.get_children()) {
            if (child === global.window_group || child === global.top_window_group)
                this._addGroup(child, leftOut);
            else
                this._clone(child, this._inner);
        }
    }

    destroy() {
        this._shown.clear();
        this._inner.destroy();
        this._inner = null;
    }

    _addGroup(group, leftOut) {
        const {Clutter, Meta} = this._deps;
        const box = new Clutter.Actor({reactive: false});
        this._follow(group, box, ['visible', 'opacity']);
        this._inner.add_child(box);
        for (const child of group.get_children()) {
            if (child instanceof Meta.WindowActor) {
                const window = child.get_meta_window();
                if (!window || leftOut.has(window))
                    continue;
                this._shown.add(child);
            }
            this._clone(child, box);
        }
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
