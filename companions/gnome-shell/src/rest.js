// When the real scene behind the stages need not be painted, and when a
// stage's picture need not be painted either.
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
//
// A live picture filling its monitor at one unit a unit and leaving out no
// window is the scene itself, pixel for pixel. Painted through clones it
// costs more than the scene does: the shell paints only what no opaque
// window covers (the desktop behind a window is skipped), while each clone
// paints its source whole. Such a stage draws neither dimming nor picture
// and lets the scene show through; the scene is then painted, even where
// other stages rest. Only panel numbers may be left out (panels are not in
// the scene): a window number, even of a window that does not exist yet,
// keeps the picture, so a window named later never shows for a frame.

import * as Numbers from './numbers.js';

/** The least opacity level (of 255) that hides what lies below to the eye. */
export const OPAQUE_LEVEL = 254;

// How near a picture's edges must lie to its monitor's to be drawn there
// (in stage units): far below what a texel's sampling could show.
const SAME_PLACE = 1 / 1024;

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
 * @param {object} stage {shown, present, rect, mirroring, excluded}: as
 *   stageAtRest takes it, with its monitor's rectangle, whether its picture
 *   is live and the numbers it leaves out
 * @returns {boolean} whether its picture at rest is exactly the scene under
 *   its panel, so that letting the scene show through draws the same
 */
export function showsScene(stage) {
    const p = stage.present;
    if (!stageAtRest({...stage, shown: true}) || !stage.mirroring)
        return false;
    if ([...stage.excluded].some(n => !Numbers.isPanelNumber(n)))
        return false;
    const r = stage.rect;
    const close = (a, b) => Math.abs(a - b) < SAME_PLACE;
    return close(p.picture.x, r.x) && close(p.picture.y, r.y) &&
        close(p.picture.width, r.width) && close(p.picture.height, r.height);
}

/**
 * @param {number} monitorCount how many monitors the layout has
 * @param {object[]} stages every stage, as showsScene takes them
 * @returns {boolean} whether every monitor is covered by a stage at rest
 */
export function sceneAtRest(monitorCount, stages) {
    if (monitorCount < 1 || stages.some(s => s.shown && showsScene(s)))
        return false;
    const covered = new Set(stages.filter(stageAtRest).map(s => s.monitorIndex));
    for (let i = 0; i < monitorCount; i++) {
        if (!covered.has(i))
            return false;
    }
    return true;
}
