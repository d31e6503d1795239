// Asynchronous GIO calls as promises, without changing GIO's prototypes for
// the whole shell (Gio._promisify would).

/**
 * Runs an asynchronous GIO call as a promise.
 *
 * @param {object} object what the call is made on
 * @param {string} start the name of the _async method
 * @param {string} finish the name of its _finish method
 * @param {Array} args the arguments before the callback
 * @returns {Promise<*>} what _finish returns
 */
export function gioCall(object, start, finish, ...args) {
    return new Promise((resolve, reject) => {
        object[start](...args, (source, result) => {
            try {
                resolve(object[finish](result));
            } catch (e) {
                reject(e);
            }
        });
    });
}

