// What happens in the scene, while any stage lives: windows coming, going,
// moving, restacking and repainting, actors added to the groups the picture
// clones, and the stage's repaints. Connected when the first stage is made
// and disconnected with the last, so that no stage costs nothing.

import * as Connections from './connections.js';

export class SceneWatch {
    /**
     * @param {object} deps the shell's modules ({Meta, Main, platform})
     * @param {object} listener {sceneChanged(), windowsChanged(),
     *   windowDamaged(actor), windowMoved(window), afterPaint(view),
     *   stageChildAdded(actor)}
     */
    constructor(deps, listener) {
        this._deps = deps;
        this._listener = listener;
        this._connections = new Connections.Connections('scene');
    }

    start() {
        const {Main, platform} = this._deps;
        const l = this._listener;
        const c = this._connections;
        const changed = () => {
            l.sceneChanged();
            l.windowsChanged();
        };
        for (const signal of ['map', 'destroy', 'minimize', 'unminimize'])
            c.connect(global.window_manager, signal, changed);
        c.connect(global.display, 'restacked', changed);
        c.connect(global.display, 'window-created', (display, window) => {
            this._watchWindow(window);
            l.windowsChanged();
        });
        for (const group of [global.window_group, global.top_window_group]) {
            c.connect(group, platform.childAdded, (g, actor) => {
                this._watchActor(actor);
                l.sceneChanged();
            });
            c.connect(group, platform.childRemoved, () => l.sceneChanged());
        }
        c.connect(Main.uiGroup, platform.childAdded, () => l.sceneChanged());
        c.connect(Main.uiGroup, platform.childRemoved, () => l.sceneChanged());
        c.connect(global.stage, platform.childAdded, (s, actor) => l.stageChildAdded(actor));
        c.connect(global.stage, 'after-paint', (stage, view) => l.afterPaint(view));
        for (const actor of global.get_window_actors()) {
            this._watchActor(actor);
            const window = actor.get_meta_window();
            if (window)
                this._watchWindow(window);
        }
    }

    stop() {
        this._connections.disconnectAll();
    }

    _watchActor(actor) {
        if (!(actor instanceof this._deps.Meta.WindowActor) || this._connections.has(actor))
            return;
        this._connections.connect(actor, 'damaged', () => this._listener.windowDamaged(actor));
    }

    _watchWindow(window) {
        if (this._connections.has(window))
            return;
        const l = this._listener;
        const c = this._connections;
        const moved = () => {
            l.windowMoved(window);
            l.windowsChanged();
        };
        c.connect(window, 'position-changed', moved);
        c.connect(window, 'size-changed', moved);
        for (const signal of ['notify::title', 'notify::above', 'notify::minimized', 'workspace-changed'])
            c.connect(window, signal, () => l.windowsChanged());
        c.connect(window, 'unmanaged', () => {
            this._connections.disconnectObject(window);
            l.windowsChanged();
            l.sceneChanged();
        });
    }
}
