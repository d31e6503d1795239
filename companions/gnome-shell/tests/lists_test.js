// The window and monitor lists as the program reads them.

import * as Lists from '../src/lists.js';
import {cases, equal, run, test} from './harness.js';

cases('window numbers', [
    {name: 'an X11 window keeps its X id', args: [true, '0x600003', 12], out: 0x600003},
    {name: 'an X11 description with a title after it', args: [true, '0x1400003 (Alpha)', 5], out: 0x1400003},
    {name: 'a Wayland window has its stable sequence', args: [false, 'W12', 12], out: 12},
    {name: 'an X11 window without an id in its description', args: [true, 'odd', 9], out: 9},
    {name: 'no description', args: [true, null, 4], out: 4},
], row => equal(Lists.windowNumber(...row.args), row.out));

// ids: the sandbox's, the GTK application's, the desktop file's, WM_CLASS.
cases('application ids', [
    {name: 'the sandbox first', ids: ['org.a.App', 'org.b', 'c.desktop', 'd'], out: 'org.a.App'},
    {name: 'then the GTK application', ids: [null, 'org.b', 'c.desktop', 'd'], out: 'org.b'},
    {
        name: 'then the desktop file, without its suffix', ids: [null, null, 'org.gnome.Terminal.desktop', 'd'],
        out: 'org.gnome.Terminal',
    },
    {name: "the shell's made-up app is no id", ids: [null, null, 'window:7', 'testwin.py'], out: 'testwin.py'},
    {name: 'nothing at all', ids: [null, null, null, null], out: ''},
], row => {
    const [sandboxed, gtk, desktop, wmClass] = row.ids;
    equal(Lists.appId({sandboxed, gtk, desktop, wmClass}), row.out);
});

test('panels come first, then the windows front to back, in D-Bus ranges', () => {
    const rect = {x: 0, y: 0, width: 1280, height: 800};
    const rows = Lists.windowTuples(
        [{number: 0xf0000002, pid: 55, rect, shown: true}, {number: 0xf0000001, pid: 56, rect, shown: false}],
        [
            {
                number: 7, pid: 300, title: 'Alpha', appId: 'a', rect: {x: 10.4, y: -20, width: 300, height: 200},
                above: false, onScreen: true,
            },
            {
                number: 0x600866, pid: -1, title: null, appId: null, rect: {x: 3e10, y: 0, width: 1, height: 1},
                above: true, onScreen: false,
            },
        ]);
    equal(rows, [
        [0xf0000002, 55, 'Wrenmoor stage', '', 0, 0, 1280, 800, true, true],
        [0xf0000001, 56, 'Wrenmoor stage', '', 0, 0, 1280, 800, true, false],
        [7, 300, 'Alpha', 'a', 10, -20, 300, 200, false, true],
        [0x600866, 0, '', '', 0x7fffffff, 0, 1, 1, true, false],
    ]);
});

test("the shell's own X11 helper window is told apart", () => {
    equal(Lists.isShellHelper({x11: true, pid: 900}, 900), true);
    equal(Lists.isShellHelper({x11: true, pid: 901}, 900), false);
    equal(Lists.isShellHelper({x11: false, pid: 900}, 900), false);
});

// GetCurrentState: [serial, monitors, logical monitors, properties]; a
// logical monitor is [x, y, scale, transform, primary, [monitor specs], props].
const spec = n => [`Meta-${n}`, 'MetaVendor', 'MetaVirtualMonitor', `0x0${n}`];
const layout = [{x: 0, y: 0, width: 1280, height: 800}, {x: 1280, y: 0, width: 960, height: 540}];
const indexOf = c => ({'Meta-0': 0, 'Meta-1': 1, 'Meta-2': 1}[c] ?? -1);

cases('monitors', [
    {
        name: 'two monitors in layout order, logical', state: [1, [], [
            [1280, 0, 2, 0, false, [spec(1)], {}], [0, 0, 1, 0, true, [spec(0)], {}],
        ], {'layout-mode': 1}],
        x11: false, out: [
            ['Meta-0', 'MetaVendor', 'MetaVirtualMonitor', '0x00', 0, 0, 1280, 800, 1, true],
            ['Meta-1', 'MetaVendor', 'MetaVirtualMonitor', '0x01', 1280, 0, 960, 540, 2, true],
        ],
    },
    {
        name: 'physical layout: stage units are pixels', state: [1, [], [[0, 0, 1, 0, true, [spec(0)], {}]],
            {'layout-mode': 2}], x11: false, out: [
            ['Meta-0', 'MetaVendor', 'MetaVirtualMonitor', '0x00', 0, 0, 1280, 800, 1, false],
        ],
    },
    {
        name: 'no layout mode on X11', state: [1, [], [[0, 0, 1, 0, true, [spec(0)], {}]], {}], x11: true, out: [
            ['Meta-0', 'MetaVendor', 'MetaVirtualMonitor', '0x00', 0, 0, 1280, 800, 1, false],
        ],
    },
    {
        name: 'a connector the layout does not know is left out', state: [1, [], [
            [0, 0, 1, 0, true, [spec(0), spec(7)], {}],
        ], {}], x11: false, out: [
            ['Meta-0', 'MetaVendor', 'MetaVirtualMonitor', '0x00', 0, 0, 1280, 800, 1, true],
        ],
    },
    {
        name: 'two connectors mirrored on one logical monitor', state: [1, [], [
            [1280, 0, 1, 0, false, [spec(2), spec(1)], {}],
        ], {'layout-mode': 1}], x11: false, out: [
            ['Meta-1', 'MetaVendor', 'MetaVirtualMonitor', '0x01', 1280, 0, 960, 540, 1, true],
            ['Meta-2', 'MetaVendor', 'MetaVirtualMonitor', '0x02', 1280, 0, 960, 540, 1, true],
        ],
    },
], row => equal(Lists.monitorTuples(row.state, indexOf, layout, row.x11), row.out));

await run();
