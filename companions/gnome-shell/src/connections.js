// Signal handlers that cannot throw into the compositor and that are all
// disconnected again, without touching objects Clutter already destroyed.

export const LOG_PREFIX = 'wrenmoor-stage';

/**
 * Logs one line, prefixed with the extension's name.
 *
 * @param {string} where what was being done
 * @param {*} error what went wrong
 */
export function logFailure(where, error) {
    const message = error instanceof Error ? error.message : String(error);
    console.warn(`${LOG_PREFIX}: ${where}: ${message}`);
}

/**
 * @param {string} where what the handler does, for the log
 * @param {Function} handler the function to call
 * @param {*} [fallback] what to return when it throws
 * @returns {Function} the handler, never throwing
 */
export function guarded(where, handler, fallback = undefined) {
    return (...args) => {
        try {
            return handler(...args);
        } catch (e) {
            logFailure(where, e);
            return fallback;
        }
    };
}

export class Connections {
    /**
     * @param {string} where who connects, for the log
     */
    constructor(where) {
        this._where = where;
        // object => handler ids on it
        this._ids = new Map();
    }

    /**
     * Connects a handler; when the object is a Clutter actor (or anything
     * else with a 'destroy' signal) its handlers are forgotten once it is
     * destroyed, as it can no longer be disconnected from.
     *
     * @param {object} object a GObject
     * @param {string} signal the signal's name
     * @param {Function} handler called with the signal's arguments
     * @param {*} [fallback] what the handler returns when it throws
     */
    connect(object, signal, handler, fallback = undefined) {
        let ids = this._ids.get(object);
        if (!ids) {
            ids = [];
            this._ids.set(object, ids);
            if (signal !== 'destroy' && hasDestroySignal(object))
                ids.push(object.connect('destroy', () => this._ids.delete(object)));
        }
        ids.push(object.connect(signal, guarded(`${this._where}: ${signal}`, handler, fallback)));
    }

    /**
     * @param {object} object a GObject connected to before
     */
    disconnectObject(object) {
        const ids = this._ids.get(object);
        if (!ids)
            return;
        this._ids.delete(object);
        for (const id of ids)
            object.disconnect(id);
    }

    /**
     * @param {object} object a GObject
     * @returns {boolean} whether any handler is connected to it
     */
    has(object) {
        return this._ids.has(object);
    }

    disconnectAll() {
        for (const object of [...this._ids.keys()])
            this.disconnectObject(object);
    }
}

/**
 * @param {object} object a GObject
 * @returns {boolean} whether it has a 'destroy' signal (Clutter actors do)
 */
function hasDestroySignal(object) {
    return typeof object.destroy === 'function' && typeof object.get_parent === 'function';
}
