// The window and monitor lists as the program reads them: plain records in,
// the D-Bus tuples of Windows (a(uussiiiibb)) and Monitors (a(ssssiiiidb))
// out. Nothing here touches the compositor, so the shaping is tested apart.

/** What a panel is called in the window list. */
export const PANEL_TITLE = 'Wrenmoor stage';

const INT32_MIN = -0x80000000;
const INT32_MAX = 0x7fffffff;

// DisplayConfig's "layout-mode": stage units are points (logical) or pixels.
const LAYOUT_MODE_LOGICAL = 1;

/**
 * @param {number} value a coordinate or size
 * @returns {number} it as a D-Bus int32
 */
function int32(value) {
    if (!Number.isFinite(value))
        return 0;
    return Math.min(INT32_MAX, Math.max(INT32_MIN, Math.round(value)));
}

/**
 * The number a window is known by: X11 clients keep the X window id they
 * know (mutter's description of an X11 window starts with it), Wayland
 * windows their stable sequence.
 *
 * @param {boolean} x11 whether the window is an X11 client's
 * @param {string|null} description mutter's description of the window
 * @param {number} stableSequence mutter's stable sequence of the window
 * @returns {number} the window's number
 */
export function windowNumber(x11, description, stableSequence) {
    if (x11) {
        const match = /^0x([0-9a-f]{1,8})\b/i.exec(description ?? '');
        if (match)
            return parseInt(match[1], 16) >>> 0;
    }
    return stableSequence >>> 0;
}

/**
 * The application id a window is listed with: the sandbox's or the GTK
 * application's own id, else the desktop file the shell matched it to, else
 * its WM_CLASS (a Wayland client's app_id).
 *
 * @param {object} ids {sandboxed, gtk, desktop, wmClass}, each a string or null
 * @returns {string} the id, or '' when the window names none
 */
export function appId(ids) {
    const desktop = ids.desktop && !ids.desktop.startsWith('window:')
        ? ids.desktop.replace(/\.desktop$/, '') : null;
    return ids.sandboxed || ids.gtk || desktop || ids.wmClass || '';
}

/**
 * @param {object} window a window record: {x11, pid}
 * @param {number} shellPid the compositor's own process id
 * @returns {boolean} whether it is one of the shell's own helper windows (an
 *   X11 window 1x1 at -200,-200 that no user sees)
 */
export function isShellHelper(window, shellPid) {
    return window.x11 && window.pid === shellPid;
}

/**
 * @param {object[]} panels the stages' panels, top-most first:
 *   {number, pid, rect, shown}
 * @param {object[]} windows the windows, front to back:
 *   {number, pid, title, appId, rect, above, onScreen}
 * @returns {Array[]} the Windows answer: panels first, as they lie above
 *   every window
 */
export function windowTuples(panels, windows) {
    const rows = panels.map(p => [
        p.number >>> 0, p.pid >>> 0, PANEL_TITLE, '',
        int32(p.rect.x), int32(p.rect.y), int32(p.rect.width), int32(p.rect.height),
        true, p.shown,
    ]);
    for (const w of windows) {
        rows.push([
            w.number >>> 0, w.pid > 0 ? w.pid >>> 0 : 0, w.title ?? '', w.appId ?? '',
            int32(w.rect.x), int32(w.rect.y), int32(w.rect.width), int32(w.rect.height),
            w.above, w.onScreen,
        ]);
    }
    return rows;
}

/**
 * Joins mutter's DisplayConfig state (which knows connectors and makers) with
 * the shell's layout monitors (which know the geometry in stage units).
 *
 * @param {Array} state GetCurrentState's answer, unpacked: [serial, monitors,
 *   logicalMonitors, properties], properties holding plain values
 * @param {Function} indexOf connector => the layout index, or -1
 * @param {object[]} layout the layout monitors: {x, y, width, height}
 * @param {boolean} x11 whether the session is X11's (stage units are pixels
 *   there when DisplayConfig does not say)
 * @returns {Array[]} the Monitors answer, in layout order
 */
export function monitorTuples(state, indexOf, layout, x11) {
    const [, , logicalMonitors, properties] = state;
    const mode = properties?.['layout-mode'];
    const logical = mode === undefined ? !x11 : mode === LAYOUT_MODE_LOGICAL;
    const rows = [];
    for (const [, , scale, , , specs] of logicalMonitors) {
        for (const [connector, vendor, product, serial] of specs) {
            const index = indexOf(connector);
            const m = layout[index];
            if (index < 0 || !m)
                continue;
            rows.push({
                index,
                row: [connector, vendor, product, serial,
                    int32(m.x), int32(m.y), int32(m.width), int32(m.height),
                    Number.isFinite(scale) && scale > 0 ? scale : 1, logical],
            });
        }
    }
    rows.sort((a, b) => a.index - b.index || (a.row[0] < b.row[0] ? -1 : 1));
    return rows.map(r => r.row);
}
