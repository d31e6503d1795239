// The entry point GNOME Shell 45 and later load: an ES module. The stage's
// logic is shared with the entry point of GNOME 43 and 44; what differs
// between the two shells is given to it here.

import Clutter from 'gi://Clutter';
import Cogl from 'gi://Cogl';
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import GObject from 'gi://GObject';
import Meta from 'gi://Meta';
import Mtk from 'gi://Mtk';
import Shell from 'gi://Shell';
import St from 'gi://St';

import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import * as PanelMenu from 'resource:///org/gnome/shell/ui/panelMenu.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

import * as Service from './service.js';

const platform = {
    childAdded: 'child-added',
    childRemoved: 'child-removed',
    laterAdd: callback => global.compositor.get_laters().add(Meta.LaterType.BEFORE_REDRAW, callback),
    laterRemove: id => global.compositor.get_laters().remove(id),
    rectangle: (x, y, width, height) => new Mtk.Rectangle({x, y, width, height}),
    setImageBytes: (content, bytes, format, width, height, stride) => {
        // GNOME 46 and later take the Cogl context to upload with first.
        if (content.set_bytes.length > 5) {
            const context = global.stage.context.get_backend().get_cogl_context();
            content.set_bytes(context, bytes, format, width, height, stride);
        } else {
            content.set_bytes(bytes, format, width, height, stride);
        }
    },
};

export default class WrenmoorStageExtension extends Extension {
    enable() {
        this._service = new Service.StageService({
            Clutter, Cogl, Gio, GLib, GObject, Meta, Shell, St, Main, PanelMenu, platform,
            metadata: {version: this.metadata['wrenmoor-stage-version']},
        });
        this._service.enable();
    }

    disable() {
        this._service?.disable();
        this._service = null;
    }
}
