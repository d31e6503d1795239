// Every argument a caller sends is checked here, beyond the type D-Bus
// already enforces: a NaN opacity, a 2^31-pixel side or a stride shorter
// than a row would otherwise reach Clutter, Cogl or a memory allocation
// inside the compositor, where a fault takes the whole session down.
// Each check throws an InvalidArgs error naming the argument, or returns the
// value in the form the rest of the extension uses.

import * as Errors from './errors.js';

/** The largest side, in pixels, of any buffer crossing the bus. */
export const MAX_SIDE = 16384;

/**
 * The largest buffer, in bytes, read from or written to a caller's memory
 * file: an 8K monitor's worth (7680 x 4320 x 4 is 127 MiB) with room left,
 * but not the 1 GiB that 16384 x 16384 would let a caller make the
 * compositor allocate.
 */
export const MAX_BUFFER_BYTES = 256 * 1024 * 1024;

/** At most this many window numbers in one exclusion list. */
export const MAX_EXCLUDED = 65536;

/** Rectangles and points may lie this many layout sizes away, no further. */
export const LAYOUT_REACH = 10;

/** A pointer image's density (pixels per stage unit) lies in this range. */
export const MIN_DENSITY = 1 / 16;
export const MAX_DENSITY = 64;

/** The longest connector name taken (real ones are like "DP-1", "Meta-0"). */
export const MAX_CONNECTOR_LENGTH = 256;

const MAX_WINDOW_NUMBER = 0xffffffff;

/**
 * @param {string} name the argument's name, for the message
 * @param {*} value what the caller sent
 * @returns {number} the value, a finite number
 */
export function finite(name, value) {
    if (typeof value !== 'number' || !Number.isFinite(value))
        throw Errors.invalidArgs(`${name} must be a finite number, not ${value}`);
    return value;
}

/**
 * @param {string} name the argument's name, for the message
 * @param {*} value what the caller sent
 * @param {number} low the smallest value allowed
 * @param {number} high the largest value allowed
 * @returns {number} the value, finite and within [low, high]
 */
export function within(name, value, low, high) {
    finite(name, value);
    if (value < low || value > high)
        throw Errors.invalidArgs(`${name} must lie in ${low}..${high}, not ${value}`);
    return value;
}

/**
 * @param {string} name the argument's name, for the message
 * @param {*} value what the caller sent
 * @returns {number} an opacity in 0..1
 */
export function opacity(name, value) {
    return within(name, value, 0, 1);
}

/**
 * @param {string} name the argument's name, for the message
 * @param {*} value what the caller sent
 * @param {number} [largest] the largest side allowed, MAX_SIDE unless smaller
 * @returns {number} a whole number of pixels in 1..largest
 */
export function side(name, value, largest = MAX_SIDE) {
    within(name, value, 1, Math.min(largest, MAX_SIDE));
    if (!Number.isInteger(value))
        throw Errors.invalidArgs(`${name} must be a whole number of pixels, not ${value}`);
    return value;
}

/**
 * A buffer of premultiplied 32-bit pixels described by its caller.
 *
 * @param {number} width pixels a row
 * @param {number} height rows
 * @param {number} stride bytes from one row to the next
 * @returns {{width: number, height: number, stride: number, bytes: number}}
 *   the buffer, with the bytes its memory file must hold at least
 */
export function pixelBuffer(width, height, stride) {
    side('width', width);
    side('height', height);
    if (!Number.isInteger(stride) || stride < width * 4)
        throw Errors.invalidArgs(`stride must be at least width x 4 = ${width * 4} bytes, not ${stride}`);
    const bytes = stride * height;
    if (bytes > MAX_BUFFER_BYTES)
        throw Errors.invalidArgs(`a buffer of ${bytes} bytes is larger than ${MAX_BUFFER_BYTES}`);
    return {width, height, stride, bytes};
}

/**
 * @param {*} value what the caller sent as the pointer image's density
 * @returns {number} pixels per stage unit
 */
export function density(value) {
    return within('density', value, MIN_DENSITY, MAX_DENSITY);
}

/**
 * @param {*} value what the caller sent as a connector's name
 * @returns {string} the name
 */
export function connector(value) {
    if (typeof value !== 'string' || value.length === 0 || value.length > MAX_CONNECTOR_LENGTH)
        throw Errors.invalidArgs('connector must be a name of 1 to 256 characters');
    return value;
}

/**
 * @param {*} index the handle the caller sent ('h': an index into the
 *   message's file descriptors)
 * @param {number} count how many descriptors came with the message
 * @returns {number} the index, naming one of them
 */
export function fdIndex(index, count) {
    if (!Number.isInteger(index) || index < 0 || index >= count)
        throw Errors.invalidArgs(`no file descriptor ${index} came with the call (${count} did)`);
    return index;
}

/**
 * @param {*} numbers what the caller sent as window numbers to leave out
 * @returns {Set<number>} the numbers
 */
export function excluded(numbers) {
    if (!Array.isArray(numbers))
        throw Errors.invalidArgs('excluded must be a list of window numbers');
    if (numbers.length > MAX_EXCLUDED)
        throw Errors.invalidArgs(`at most ${MAX_EXCLUDED} windows can be left out, not ${numbers.length}`);
    for (const n of numbers) {
        if (!Number.isInteger(n) || n < 0 || n > MAX_WINDOW_NUMBER)
            throw Errors.invalidArgs(`${n} is not a window number`);
    }
    return new Set(numbers);
}

/**
 * The values of one Present call, as the tuple (ddddddbddb) arrives.
 *
 * @param {*} values [night, x, y, width, height, pictureOpacity,
 *   pointerShown, pointerX, pointerY, settled]
 * @param {{width: number, height: number}} layout the size of the whole
 *   layout, in stage units
 * @returns {{night: number, picture: {x: number, y: number, width: number,
 *   height: number}, pictureOpacity: number, pointerShown: boolean,
 *   pointer: {x: number, y: number}, settled: boolean}}
 */
export function present(values, layout) {
    if (!Array.isArray(values) || values.length !== 10)
        throw Errors.invalidArgs('Present takes ten values');
    const [night, x, y, width, height, pictureOpacity, pointerShown, pointerX, pointerY, settled] = values;
    const reachX = LAYOUT_REACH * Math.max(layout.width, 1);
    const reachY = LAYOUT_REACH * Math.max(layout.height, 1);
    if (typeof pointerShown !== 'boolean' || typeof settled !== 'boolean')
        throw Errors.invalidArgs('pointer shown and settled must be booleans');
    return {
        night: opacity('night', night),
        picture: {
            x: within('picture x', x, -reachX, reachX),
            y: within('picture y', y, -reachY, reachY),
            width: within('picture width', width, 0, reachX),
            height: within('picture height', height, 0, reachY),
        },
        pictureOpacity: opacity('picture opacity', pictureOpacity),
        pointerShown,
        pointer: {
            x: within('pointer x', pointerX, -reachX, reachX),
            y: within('pointer y', pointerY, -reachY, reachY),
        },
        settled,
    };
}

/**
 * The size of a ReadFrame picture. It is the monitor drawn at one scale, so
 * the answer keeps the monitor's shape inside the size asked for, and it is
 * never larger than the monitor in pixels: a larger picture holds no more
 * detail, only memory the compositor would have to find.
 *
 * @param {number} width pixels asked for
 * @param {number} height pixels asked for
 * @param {{width: number, height: number}} monitor the monitor, stage units
 * @param {number} pixelsPerUnit the monitor's pixels per stage unit
 * @returns {{scale: number, width: number, height: number}} the paint scale
 *   (pixels per stage unit) and the size that comes out
 */
export function frameSize(width, height, monitor, pixelsPerUnit) {
    const fullWidth = Math.round(monitor.width * pixelsPerUnit);
    const fullHeight = Math.round(monitor.height * pixelsPerUnit);
    side('width', width, fullWidth);
    side('height', height, fullHeight);
    const scale = Math.min(width / monitor.width, height / monitor.height);
    return {
        scale,
        width: Math.max(1, Math.min(width, Math.round(monitor.width * scale))),
        height: Math.max(1, Math.min(height, Math.round(monitor.height * scale))),
    };
}
