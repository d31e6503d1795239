// When the real scene behind the stages need not be painted.
//
// A stage whose dimming and picture are both opaque hides everything under
// its panel, yet the compositor still paints every window and the chrome
// each frame, then the clones again in the picture. Setting the groups under
// the panels to opacity 0 skips the first paint (measured with llvmpipe at
// 1280x800: 148 % to 103 % of a core for a window repainting at 60 Hz); the
// clones still paint their sources, and clicks still reach windows at
// opacity 0, where hiding the groups would stop them. The groups span every
// monitor, so this is only done when stages cover them all, and only while
// nothing moves: any Present that is not settled puts the scene back at once.

/** Opacities at or above this hide what lies below to the eye (254/255). */
export const OPAQUE = 254 / 255;

// Doubles sent as 254/255 may come back a hair below it.
const EPSILON = 1e-9;

/**
 * @param {object} stage {monitorIndex, shown, present} with present the
 *   stage's last Present values or null
 * @returns {boolean} whether the stage covers its monitor with something
 *   opaque that will not change until its next Present
 */
export function stageAtRest(stage) {
    const p = stage.present;
    return stage.shown && p !== null && p.settled &&
        p.night >= OPAQUE - EPSILON && p.pictureOpacity >= OPAQUE - EPSILON;
}

/**
 * @param {number} monitorCount how many monitors the layout has
 * @param {object[]} stages every stage, as stageAtRest takes them
 * @returns {boolean} whether every monitor is covered by a stage at rest
 */
export function sceneAtRest(monitorCount, stages) {
    if (monitorCount < 1)
        return false;
    const covered = new Set(stages.filter(stageAtRest).map(s => s.monitorIndex));
    for (let i = 0; i < monitorCount; i++) {
        if (!covered.has(i))
            return false;
    }
    return true;
}
