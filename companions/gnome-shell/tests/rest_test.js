// When the scene under the panels need not be painted: only when every
// monitor is covered by a shown stage that is opaque and settled.

import * as Rest from '../src/rest.js';
import {cases, run} from './harness.js';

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
], row => {
    const rest = Rest.sceneAtRest(row.monitors, row.stages);
    if (rest !== row.rest)
        throw new Error(`at rest: ${rest}, expected ${row.rest}`);
});

await run();
