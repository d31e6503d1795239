// Lets a shell that renders in software animate as one on a GPU does: GNOME
// Shell holds its animations back where rendering is not accelerated, and
// the program then skips its own (the user's wish for reduced motion).
// GNOME Shell 45 and later form.

import St from 'gi://St';

import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

export default class Animations extends Extension {
    enable() {
        St.Settings.get().uninhibit_animations();
    }

    disable() {
        St.Settings.get().inhibit_animations();
    }
}
