// Which windows a stage leaves out: the named ones with their dialogs,
// popups, menus and tooltips, and nothing of anyone else's.

import * as Exclusion from '../src/exclusion.js';
import {cases, equal, run, test} from './harness.js';

/**
 * A scene from a compact description: name => {number, x11, or, pid, parent}.
 *
 * @param {object} spec the windows by name
 * @returns {object[]} window records, keyed by name
 */
function scene(spec) {
    const records = new Map();
    for (const [key, w] of Object.entries(spec)) {
        records.set(key, {
            key, number: w.number, x11: w.x11 ?? false, overrideRedirect: w.or ?? false,
            pid: w.pid ?? 0, parent: null,
        });
    }
    for (const [key, w] of Object.entries(spec)) {
        if (w.parent)
            records.get(key).parent = records.get(w.parent);
    }
    return [...records.values()];
}

const desktop = {
    // Wayland: an editor with a dialog and a popup menu whose submenu is a
    // popup of the popup; a terminal of another process.
    editor: {number: 3, pid: 100},
    dialog: {number: 4, pid: 100, parent: 'editor'},
    menu: {number: 5, pid: 100, parent: 'editor'},
    submenu: {number: 6, pid: 100, parent: 'menu'},
    terminal: {number: 7, pid: 200},
    // A Wayland window of the process that also has the X11 windows below.
    wayland400: {number: 8, pid: 400},
    // X11: a GTK window whose menu names it (WM_TRANSIENT_FOR), an Xlib
    // window whose menu names nothing, a second toplevel of that client, and
    // another client's orphan tooltip.
    gtk: {number: 0x600003, x11: true, pid: 300},
    gtkMenu: {number: 0x600866, x11: true, or: true, pid: 300, parent: 'gtk'},
    xlib: {number: 0x800001, x11: true, pid: 400},
    xlibMenu: {number: 0x800010, x11: true, or: true, pid: 400},
    xlibTooltip: {number: 0x800011, x11: true, or: true, pid: 400, parent: 'xlibMenu'},
    xlibSecond: {number: 0x800020, x11: true, pid: 400},
    otherTooltip: {number: 0xa00005, x11: true, or: true, pid: 500},
};

cases('left out of the picture', [
    {name: 'nothing named', excluded: [], out: []},
    {name: 'a number no window has', excluded: [99], out: []},
    {
        name: 'a Wayland window takes its dialog and popups, popups of popups too', excluded: [3],
        out: ['editor', 'dialog', 'menu', 'submenu'],
    },
    {name: 'a popup alone leaves its parent', excluded: [5], out: ['menu', 'submenu']},
    {
        name: "an X11 window takes the menu that names it, and not another client's", excluded: [0x600003],
        out: ['gtk', 'gtkMenu'],
    },
    {
        name: "an X11 window takes its client's orphan menus and their tooltips, not its other toplevels",
        excluded: [0x800001], out: ['xlib', 'xlibMenu', 'xlibTooltip'],
    },
    {name: 'a Wayland window takes no X11 orphan menu of its process', excluded: [8], out: ['wayland400']},
    {name: 'several named at once', excluded: [4, 0xa00005], out: ['dialog', 'otherTooltip']},
], row => {
    const out = Exclusion.leftOutKeys(scene(desktop), new Set(row.excluded));
    equal([...out].sort(), [...row.out].sort());
});

test('an orphan X11 menu of a client whose pid is unknown follows its X ids', () => {
    const windows = scene({
        app: {number: 0x1400003, x11: true},
        menu: {number: 0x1400800, x11: true, or: true},
        stranger: {number: 0x1600400, x11: true, or: true},
    });
    equal([...Exclusion.leftOutKeys(windows, new Set([0x1400003]))].sort(), ['app', 'menu']);
});

test('a transient_for loop ends', () => {
    const windows = scene({a: {number: 1, parent: 'b'}, b: {number: 2, parent: 'a'}, c: {number: 3, parent: 'a'}});
    equal([...Exclusion.leftOutKeys(windows, new Set([9]))], []);
    equal([...Exclusion.leftOutKeys(windows, new Set([1]))].sort(), ['a', 'b', 'c']);
});

test('the numbers answered are those naming windows now', () => {
    equal(Exclusion.namedWindows(scene(desktop), new Set([99, 0x600003, 3])), [3, 0x600003]);
    // A panel the program names (its own, always) is a window left out too;
    // one it does not name is not listed.
    equal(Exclusion.namedWindows(scene(desktop), new Set([0xF0000001, 3]), [0xF0000001, 0xF0000002]),
        [3, 0xF0000001]);
});

await run();
