// Argument checking: what a caller can send is taken or refused with
// InvalidArgs, and never reaches the compositor in a form it cannot use.

import * as Checks from '../src/checks.js';
import * as Errors from '../src/errors.js';
import {cases, check, equal, run, test, throws} from './harness.js';

const invalid = e => e instanceof Errors.StageError && e.kind === Errors.ErrorKind.INVALID_ARGS;
const layout = {width: 2560, height: 800};
const good = [0.5, 10, 20, 640, 400, 1, true, 30, 40, false];

/**
 * @param {number} index which value of a good Present to replace
 * @param {*} value what to put there
 * @returns {Array} the values
 */
function presentWith(index, value) {
    const values = [...good];
    values[index] = value;
    return values;
}

test('a Present is read into named values', () => {
    equal(Checks.present(good, layout), {
        night: 0.5,
        picture: {x: 10, y: 20, width: 640, height: 400},
        pictureOpacity: 1,
        pointerShown: true,
        pointer: {x: 30, y: 40},
        settled: false,
    });
});

cases('a Present is refused', [
    {name: 'night NaN', values: presentWith(0, NaN)},
    {name: 'night above 1', values: presentWith(0, 1.0001)},
    {name: 'night below 0', values: presentWith(0, -0.1)},
    {name: 'x infinite', values: presentWith(1, Infinity)},
    {name: 'x beyond ten layouts', values: presentWith(1, 25601)},
    {name: 'y beyond ten layouts', values: presentWith(2, -8001)},
    {name: 'width negative', values: presentWith(3, -1)},
    {name: 'width beyond ten layouts', values: presentWith(3, 1e9)},
    {name: 'height NaN', values: presentWith(4, NaN)},
    {name: 'picture opacity 2', values: presentWith(5, 2)},
    {name: 'pointer shown a number', values: presentWith(6, 1)},
    {name: 'pointer y -Infinity', values: presentWith(8, -Infinity)},
    {name: 'settled a string', values: presentWith(9, 'yes')},
    {name: 'nine values', values: good.slice(0, 9)},
    {name: 'not a list', values: {}},
], row => throws(() => Checks.present(row.values, layout), invalid));

test('a Present at the edges of its ranges is taken', () => {
    const values = [0, -25600, -8000, 0, 8000, 1, false, 25600, 8000, true];
    equal(Checks.present(values, layout).picture, {x: -25600, y: -8000, width: 0, height: 8000});
});

cases('a pixel buffer', [
    {name: 'tight rows', args: [32, 16, 128], bytes: 2048},
    {name: 'padded rows', args: [30, 2, 128], bytes: 256},
    {name: 'the largest side', args: [16384, 1, 65536], bytes: 65536},
    {name: 'zero width', args: [0, 16, 128], bytes: null},
    {name: 'a side too long', args: [16385, 1, 65540], bytes: null},
    {name: 'a stride shorter than a row', args: [32, 16, 127], bytes: null},
    {name: 'a fractional height', args: [32, 1.5, 128], bytes: null},
    {name: 'more bytes than the bound', args: [16384, 16384, 65536], bytes: null},
], row => {
    if (row.bytes === null)
        throws(() => Checks.pixelBuffer(...row.args), invalid);
    else
        equal(Checks.pixelBuffer(...row.args).bytes, row.bytes);
});

cases('exclusion lists', [
    {name: 'empty', numbers: [], out: new Set()},
    {name: 'repeated numbers count once', numbers: [7, 7, 0xffffffff], out: new Set([7, 0xffffffff])},
    {name: 'the longest list', numbers: Array.from({length: Checks.MAX_EXCLUDED}, (_, i) => i), out: 'taken'},
    {name: 'one too many', numbers: Array.from({length: Checks.MAX_EXCLUDED + 1}, (_, i) => i), out: null},
    {name: 'a negative number', numbers: [-1], out: null},
    {name: 'a fraction', numbers: [1.5], out: null},
    {name: 'beyond 32 bits', numbers: [2 ** 32], out: null},
    {name: 'not a list', numbers: 'all', out: null},
], row => {
    if (row.out === null)
        throws(() => Checks.excluded(row.numbers), invalid);
    else if (row.out === 'taken')
        equal(Checks.excluded(row.numbers).size, row.numbers.length);
    else
        equal(Checks.excluded(row.numbers), row.out);
});

cases('single values', [
    {name: 'connector', check: () => Checks.connector('Meta-0'), out: 'Meta-0'},
    {name: 'empty connector', check: () => Checks.connector(''), out: null},
    {name: 'overlong connector', check: () => Checks.connector('x'.repeat(257)), out: null},
    {name: 'density 1', check: () => Checks.density(1), out: 1},
    {name: 'density 0', check: () => Checks.density(0), out: null},
    {name: 'density NaN', check: () => Checks.density(NaN), out: null},
    {name: 'density too high', check: () => Checks.density(65), out: null},
    {name: 'fd index in range', check: () => Checks.fdIndex(1, 2), out: 1},
    {name: 'fd index past the list', check: () => Checks.fdIndex(2, 2), out: null},
    {name: 'fd index with no list', check: () => Checks.fdIndex(0, 0), out: null},
    {name: 'fd index negative', check: () => Checks.fdIndex(-1, 3), out: null},
], row => {
    if (row.out === null)
        throws(row.check, invalid);
    else
        equal(row.check(), row.out);
});

// A frame keeps the monitor's shape within the size asked for, is never
// larger than asked nor than the monitor's pixels, and is refused beyond them.
cases('frame sizes', [
    {name: 'the monitor 1:1', ask: [1280, 800], monitor: [1280, 800], ppu: 1, out: [1280, 800]},
    {name: 'half size', ask: [640, 400], monitor: [1280, 800], ppu: 1, out: [640, 400]},
    {name: 'wider than its shape', ask: [640, 100], monitor: [1280, 800], ppu: 1, out: [160, 100]},
    {name: 'a scale-2 monitor in points', ask: [2560, 1600], monitor: [1280, 800], ppu: 2, out: [2560, 1600]},
    {name: 'one pixel', ask: [1, 1], monitor: [1280, 800], ppu: 1, out: [1, 1]},
    {name: 'larger than the monitor', ask: [1281, 800], monitor: [1280, 800], ppu: 1, out: null},
    {name: 'zero height', ask: [640, 0], monitor: [1280, 800], ppu: 1, out: null},
], row => {
    const monitor = {width: row.monitor[0], height: row.monitor[1]};
    if (row.out === null) {
        throws(() => Checks.frameSize(...row.ask, monitor, row.ppu), invalid);
        return;
    }
    const size = Checks.frameSize(...row.ask, monitor, row.ppu);
    equal([size.width, size.height], row.out, 'size');
    check(size.width <= row.ask[0] && size.height <= row.ask[1], 'larger than asked');
    check(Math.abs(size.scale * monitor.width - size.width) <= 1, 'width not the monitor at the scale');
});

test('errors carry their D-Bus names', () => {
    equal(Errors.toDBusError(Errors.invalidArgs('bad')),
        {name: 'org.wrenmoor.Stage1.Error.InvalidArgs', message: 'bad'});
    equal(Errors.toDBusError(new Error('no texture')),
        {name: 'org.wrenmoor.Stage1.Error.Failed', message: 'no texture'});
    equal(Errors.toDBusError('odd'), {name: 'org.wrenmoor.Stage1.Error.Failed', message: 'odd'});
});

await run();
