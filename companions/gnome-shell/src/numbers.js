// Numbers for the stages' panels in the window list.
//
// A panel is not a window the compositor manages, yet the program lists it
// beside windows and may name it. Its number must never be one a window can
// have: X11 resource ids use 29 bits, so none has any of the top three bits
// set, and a Wayland window's stable sequence counts up from 1 for each
// window the shell has seen, reaching 0xF0000000 only after four billion
// windows. So panels take 0xF0000000 | n, n counting up and never reused
// while it is in use.

export const PANEL_BASE = 0xf0000000;
export const PANEL_COUNT = 0x0fffffff;

/**
 * @param {number} number a window or panel number
 * @returns {boolean} whether it lies in the panels' range
 */
export function isPanelNumber(number) {
    return number >= PANEL_BASE + 1 && number <= PANEL_BASE + PANEL_COUNT;
}

export class PanelNumbers {
    /**
     * @param {number} [count] how many numbers the range holds (tests use a
     *   small one)
     */
    constructor(count = PANEL_COUNT) {
        this._count = count;
        this._next = 1;
        this._used = new Set();
    }

    /**
     * @returns {number} a number no live panel has; the one after the last
     *   taken, so that a number seen once stands for one panel for a while
     */
    take() {
        if (this._used.size >= this._count)
            throw new Error('every panel number is in use');
        while (this._used.has(this._next))
            this._next = this._next % this._count + 1;
        const n = this._next;
        this._used.add(n);
        this._next = n % this._count + 1;
        return (PANEL_BASE + n) >>> 0;
    }

    /**
     * @param {number} number a number take() gave, free again
     */
    give(number) {
        this._used.delete(number - PANEL_BASE);
    }
}
