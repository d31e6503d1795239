// Which windows a stage leaves out of its picture.
//
// A window named by the program is left out with everything that belongs to
// it on screen: its dialogs, its Wayland popups (xdg_popup windows whose
// transient_for is the parent) and its X11 menus and tooltips. GTK sets
// WM_TRANSIENT_FOR on its X11 override-redirect popups, so most follow from
// the transient_for chain; toolkits that do not set it (plain Xlib, some
// Qt menus) leave an override-redirect window with no parent, and such a
// window is left out when a left-out X11 window belongs to the same client.
//
// The windows arrive as plain records so that the rule can be tested
// without a compositor:
//   {key, number, x11, overrideRedirect, pid, parent}
// where `key` is anything identifying the window, `parent` the record of its
// transient_for window or null, and `pid` 0 when unknown.

// X11 resource ids hold the client's number above this mask (the X server's
// default of 256 clients leaves 21 bits to each client's own ids). Only used
// when neither window tells its process.
const X11_CLIENT_ID_MASK = 0x1fffff;

/**
 * @param {object} a a window record
 * @param {object} b another
 * @returns {boolean} whether both are windows of one X11 client
 */
function sameX11Client(a, b) {
    if (a.pid !== 0 && b.pid !== 0)
        return a.pid === b.pid;
    return (a.number & ~X11_CLIENT_ID_MASK) === (b.number & ~X11_CLIENT_ID_MASK);
}

/**
 * @param {object[]} windows every window record, in any order
 * @param {Set<number>} excluded the window numbers the program leaves out
 * @returns {Set<*>} the keys of the windows left out
 */
export function leftOutKeys(windows, excluded) {
    const out = new Set();
    if (excluded.size === 0)
        return out;

    // Whether a window or one of the windows it is transient for is left out.
    // The chain is walked with a visited set: transient_for loops are not
    // supposed to exist, but a client can make them.
    const byChain = record => {
        const seen = new Set();
        for (let r = record; r && !seen.has(r); r = r.parent) {
            if (excluded.has(r.number) || out.has(r.key))
                return true;
            seen.add(r);
        }
        return false;
    };

    // Rounds until nothing changes: an orphan popup left out by its client can
    // itself have transients.
    for (let changed = true; changed;) {
        changed = false;
        const leftX11 = windows.filter(w => w.x11 && out.has(w.key));
        for (const w of windows) {
            if (out.has(w.key))
                continue;
            const orphanPopup = w.x11 && w.overrideRedirect && !w.parent &&
                leftX11.some(l => l !== w && sameX11Client(l, w));
            if (byChain(w) || orphanPopup) {
                out.add(w.key);
                changed = true;
            }
        }
    }
    return out;
}

/**
 * @param {object[]} windows every window record
 * @param {Set<number>} excluded the window numbers the program leaves out
 * @param {number[]} panels the stages' panel numbers, which are windows too
 * @returns {number[]} the excluded numbers that name a window or a panel now
 */
export function namedWindows(windows, excluded, panels = []) {
    const named = new Set(panels.filter(n => excluded.has(n)));
    for (const w of windows) {
        if (excluded.has(w.number))
            named.add(w.number);
    }
    return [...named].sort((a, b) => a - b);
}
