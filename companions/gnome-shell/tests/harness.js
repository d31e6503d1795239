// A small runner for the extension's logic under plain gjs: tests and
// tables of cases, each reported on a line, and the count at the end. The
// process exits with status 1 when any failed.

import System from 'system';

const tests = [];

/**
 * @param {string} name what the test shows
 * @param {Function} body throws (or rejects) when the test fails
 */
export function test(name, body) {
    tests.push({name, body});
}

/**
 * One test for each row of a table.
 *
 * @param {string} name what the table shows
 * @param {object[]} rows the cases, each with a `name`
 * @param {Function} body called with each row
 */
export function cases(name, rows, body) {
    for (const row of rows)
        tests.push({name: `${name}: ${row.name}`, body: () => body(row)});
}

/**
 * @param {*} value a value
 * @returns {string} it, for a message
 */
function show(value) {
    if (value instanceof Set)
        return `Set(${show([...value])})`;
    return JSON.stringify(value, (k, v) => typeof v === 'number' && !Number.isFinite(v) ? String(v) : v);
}

/**
 * @param {*} a a value
 * @param {*} b another
 * @returns {boolean} whether they are alike: same numbers (NaN alike too),
 *   strings and booleans, arrays, sets and plain objects of alike values
 */
function alike(a, b) {
    if (Object.is(a, b))
        return true;
    if (a instanceof Set && b instanceof Set)
        return a.size === b.size && [...a].every(x => b.has(x));
    if (Array.isArray(a) && Array.isArray(b))
        return a.length === b.length && a.every((x, i) => alike(x, b[i]));
    if (a && b && typeof a === 'object' && typeof b === 'object' && !Array.isArray(a) && !Array.isArray(b)) {
        const keys = Object.keys(a);
        return keys.length === Object.keys(b).length && keys.every(k => alike(a[k], b[k]));
    }
    return false;
}

/**
 * @param {*} actual what came out
 * @param {*} expected what should have
 * @param {string} [what] what is compared
 */
export function equal(actual, expected, what = 'value') {
    if (!alike(actual, expected))
        throw new Error(`${what}: got ${show(actual)}, expected ${show(expected)}`);
}

/**
 * @param {boolean} condition what must hold
 * @param {string} message what it means when it does not
 */
export function check(condition, message) {
    if (!condition)
        throw new Error(message);
}

/**
 * @param {Function} body what must throw
 * @param {Function} [matches] called with the error; returns whether it is
 *   the one expected
 * @returns {Error} what was thrown
 */
export function throws(body, matches = () => true) {
    try {
        body();
    } catch (e) {
        if (!matches(e))
            throw new Error(`threw the wrong error: ${e}`);
        return e;
    }
    throw new Error('did not throw');
}

/**
 * Runs every test added, in order.
 */
export async function run() {
    let failed = 0;
    for (const t of tests) {
        try {
            // Tests run one after the other, so their output reads in order.
            // eslint-disable-next-line no-await-in-loop
            await t.body();
            print(`ok - ${t.name}`);
        } catch (e) {
            failed++;
            print(`not ok - ${t.name}: ${e.message}`);
        }
    }
    print(`${tests.length - failed} passed, ${failed} failed`);
    if (failed > 0)
        System.exit(1);
}
