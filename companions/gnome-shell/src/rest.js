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

/** The least opacity level (of 255) that hides what lies below to the eye. */
export const OPAQUE_LEVEL = 254;

/**
 * @param {number} opacity an opacity in 0..1
 * @returns {number} the level Clutter draws it at, as the stage sets it
 *   (the program's darkest dimming, 0.996, is drawn at 254)
 */
export function level(opacity) {
    return Math.round(opacity * 255);
}

/**
 * @param {object} stage {monitorIndex, shown, present} with present the
 *   stage's last Present values or null
 * @returns {boolean} whether the stage covers its monitor with something
 *   opaque that will not change until its next Present
 */
export function stageAtRest(stage) {
    const p = stage.present;
    return stage.shown && p !== null && p.settled &&
        level(p.night) >= OPAQUE_LEVEL && level(p.pictureOpacity) >= OPAQUE_LEVEL;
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
