// When the scene under the panels need not be painted: only when every
// monitor is covered by a shown stage that is opaque and settled, and none
// lets the scene show through; and when a picture would be the scene.

import * as Numbers from '../src/numbers.js';
import * as Rest from '../src/rest.js';
import {cases, equal, run} from './harness.js';

const opaque = {settled: true, night: 1, pictureOpacity: 1};

/**
 * @param {number} monitorIndex the stage's monitor
 * @param {object} [present] its last Present's values, in part
 * @param {boolean} [shown] whether its panel is on screen
 * @returns {object} the stage as sceneAtRest reads it
 */
function stage(monitorIndex, present = {}, shown = true) {
    return {monitorIndex, shown, present: present === null ? null : {...opaque, ...present}};
}

const META_0 = {x: 0, y: 0, width: 1280, height: 800};
const META_1 = {x: 1280, y: 0, width: 1024, height: 768};
const OWN_PANEL = Numbers.PANEL_BASE + 1;

/**
 * @param {object} [changes] what differs from a live picture at rest filling
 *   Meta-0 and leaving out only its own panel
 * @returns {object} the stage as showsScene takes it
 */
function filling(changes = {}) {
    const {picture = META_0, present = {}, ...rest} = changes;
    return {
        monitorIndex: 0, shown: true, rect: META_0, mirroring: true, excluded: new Set([OWN_PANEL]),
        present: {...opaque, picture, ...present}, ...rest,
    };
}

cases('a picture that is the scene itself', [
    {name: 'filling its monitor, leaving out its own panel', stage: filling(), shows: true},
    {name: 'leaving out nothing', stage: filling({excluded: new Set()}), shows: true},
    {name: 'on the second monitor', stage: filling({rect: META_1, picture: META_1}), shows: true},
    {
        name: 'within float noise of the monitor', stage: filling({picture: {...META_0, x: 1e-9, width: 1280 - 1e-9}}),
        shows: true,
    },
    {name: 'a window left out', stage: filling({excluded: new Set([OWN_PANEL, 0x3a00007])}), shows: false},
    {name: 'a window number that names no window yet', stage: filling({excluded: new Set([42])}), shows: false},
    {name: 'a still picture', stage: filling({mirroring: false}), shows: false},
    {name: 'half the monitor', stage: filling({picture: {x: 320, y: 200, width: 640, height: 400}}), shows: false},
    {name: 'a pixel off', stage: filling({picture: {...META_0, y: 1}}), shows: false},
    {name: 'another monitor\'s place', stage: filling({picture: META_1}), shows: false},
    {name: 'moving', stage: filling({present: {settled: false}}), shows: false},
    {name: 'the picture see-through', stage: filling({present: {pictureOpacity: 0.9}}), shows: false},
    {name: 'the dimming see-through', stage: filling({present: {night: 0.9}}), shows: false},
    {name: 'no Present yet', stage: {...filling(), present: null}, shows: false},
], row => equal(Rest.showsScene(row.stage), row.shows, 'shows the scene'));

cases('the scene at rest', [
    {name: 'no stage', monitors: 1, stages: [], rest: false},
    {name: 'no monitor', monitors: 0, stages: [stage(0)], rest: false},
    {name: 'one monitor, opaque and settled', monitors: 1, stages: [stage(0)], rest: true},
    {
        name: 'at exactly 254/255', monitors: 1, stages: [stage(0, {night: 254 / 255, pictureOpacity: 254 / 255})],
        rest: true,
    },
    {
        name: 'the program\'s darkest, 0.996', monitors: 1, stages: [stage(0, {night: 0.996, pictureOpacity: 0.996})],
        rest: true,
    },
    {name: 'drawn at 253/255', monitors: 1, stages: [stage(0, {night: 253.4 / 255})], rest: false},
    {name: 'the picture see-through', monitors: 1, stages: [stage(0, {pictureOpacity: 0.5})], rest: false},
    {name: 'an animation running', monitors: 1, stages: [stage(0, {settled: false})], rest: false},
    {name: 'no Present yet', monitors: 1, stages: [stage(0, null)], rest: false},
    {name: 'the panel off screen', monitors: 1, stages: [stage(0, {}, false)], rest: false},
    {name: 'one of two monitors covered', monitors: 2, stages: [stage(0)], rest: false},
    {name: 'both monitors covered', monitors: 2, stages: [stage(1), stage(0)], rest: true},
    {name: 'two stages, one moving', monitors: 2, stages: [stage(0), stage(1, {settled: false})], rest: false},
    {
        name: 'two stages on one monitor, one at rest', monitors: 1, stages: [stage(0, {night: 0}), stage(0)],
        rest: true,
    },
    // The scene must be painted for it to show through.
    {name: 'one showing the scene', monitors: 1, stages: [filling()], rest: false},
    {name: 'one showing the scene, one at rest', monitors: 2, stages: [filling(), stage(1)], rest: false},
    {
        name: 'one that would show the scene, off screen', monitors: 2,
        stages: [filling({shown: false}), stage(0), stage(1)], rest: true,
    },
], row => {
    const rest = Rest.sceneAtRest(row.monitors, row.stages);
    if (rest !== row.rest)
        throw new Error(`at rest: ${rest}, expected ${row.rest}`);
});

await run();
