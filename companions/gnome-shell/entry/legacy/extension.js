/* exported init */
// The entry point GNOME Shell 43 and 44 load: a script with imports.*. The
// stage's logic is shared with the entry point of GNOME 45 and later; what
// differs between the two shells is given to it here.

const {Clutter, Cogl, Gio, GLib, GObject, Meta, Shell, St} = imports.gi;
const Cairo = imports.gi.cairo;
const Main = imports.ui.main;
const PanelMenu = imports.ui.panelMenu;
const Me = imports.misc.extensionUtils.getCurrentExtension();
const Service = Me.imports.service;

const platform = {
    childAdded: 'actor-added',
    childRemoved: 'actor-removed',
    laterAdd: callback => Meta.later_add(Meta.LaterType.BEFORE_REDRAW, callback),
    laterRemove: id => Meta.later_remove(id),
    rectangle: (x, y, width, height) => new Cairo.RectangleInt({x, y, width, height}),
    setImageBytes: (content, bytes, format, width, height, stride) =>
        content.set_bytes(bytes, format, width, height, stride),
};

class WrenmoorStageExtension {
    constructor(metadata) {
        this._metadata = metadata;
        this._service = null;
    }

    enable() {
        this._service = new Service.StageService({
            Clutter, Cogl, Gio, GLib, GObject, Meta, Shell, St, Main, PanelMenu, platform,
            metadata: {version: this._metadata['wrenmoor-stage-version']},
        });
        this._service.enable();
    }

    disable() {
        this._service?.disable();
        this._service = null;
    }
}

/**
 * @returns {WrenmoorStageExtension} the extension, enabled and disabled by
 *   the shell
 */
function init() {
    return new WrenmoorStageExtension(Me.metadata);
}
