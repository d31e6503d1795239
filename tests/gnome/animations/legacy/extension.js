/* exported init */
// Lets a shell that renders in software animate as one on a GPU does: GNOME
// Shell holds its animations back where rendering is not accelerated, and
// the program then skips its own (the user's wish for reduced motion).
// GNOME Shell 43 and 44 form.

const St = imports.gi.St;

class Animations {
    enable() {
        St.Settings.get().uninhibit_animations();
    }

    disable() {
        St.Settings.get().inhibit_animations();
    }
}

/** @returns {Animations} the extension */
function init() {
    return new Animations();
}
