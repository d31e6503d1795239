// The sign in the top bar that says the screen is being read: shown for as
// long as a hidden stage lives, since such a stage reads pixels with no
// panel on screen. It wears the style of the shell's own screen-sharing
// indicator, which users already know to mean this.

const ROLE = 'wrenmoor-stage';

// GObject classes are registered once per process, so the class made the
// first time is kept for every later enable().
let indicatorClass = null;

/**
 * @param {object} deps {GObject, PanelMenu, St}
 * @returns {Function} the indicator's class (a PanelMenu.Button, which the
 *   top bar's status area requires)
 */
function classOf(deps) {
    if (indicatorClass)
        return indicatorClass;
    const {GObject, PanelMenu, St} = deps;
    indicatorClass = GObject.registerClass(
    class WrenmoorStageIndicator extends PanelMenu.Button {
        _init() {
            super._init(0.0, 'Screen being read', true);
            this.add_style_class_name('screen-sharing-indicator');
            this.add_child(new St.Icon({
                icon_name: 'screen-shared-symbolic',
                style_class: 'system-status-icon',
            }));
        }
    });
    return indicatorClass;
}

export class ReadingSign {
    /**
     * @param {object} deps {GObject, Main, PanelMenu, St}
     */
    constructor(deps) {
        this._deps = deps;
        this._button = null;
    }

    /** @returns {boolean} whether the sign is in the top bar and visible */
    get showing() {
        return this._button !== null && this._button.visible && this._deps.Main.panel.visible;
    }

    /**
     * @param {boolean} wanted whether the sign should show
     */
    set(wanted) {
        if (wanted && !this._button) {
            const Indicator = classOf(this._deps);
            const button = new Indicator();
            try {
                this._deps.Main.panel.addToStatusArea(ROLE, button, 0, 'right');
            } catch (e) {
                button.destroy();
                throw e;
            }
            this._button = button;
        } else if (!wanted && this._button) {
            // Destroying the button also takes it out of the status area.
            this._button.destroy();
            this._button = null;
        }
    }
}
