// The two built forms of the extension: the legacy scripts export the same
// names as the ES modules they are made from, and work alike; both carry the
// metadata the shell and the program read.
//
//     gjs -m forms_test.js LEGACY_DIR MODULES_DIR VERSION

import Gio from 'gi://Gio';
import GLib from 'gi://GLib';

import {cases, equal, run, test} from './harness.js';

const [legacyDir, modulesDir, version] = ARGV;
const here = GLib.path_get_dirname(GLib.filename_from_uri(import.meta.url)[0]);
imports.searchPath.unshift(legacyDir);
imports.searchPath.unshift(`${here}/legacy-stub`);

/**
 * @param {string} dir a folder
 * @returns {string[]} the names of its logic files (all but extension.js)
 */
function logicFiles(dir) {
    const names = [];
    const children = Gio.File.new_for_path(dir).enumerate_children('standard::name', Gio.FileQueryInfoFlags.NONE, null);
    for (let info = children.next_file(null); info; info = children.next_file(null)) {
        const name = info.get_name();
        if (name.endsWith('.js') && name !== 'extension.js')
            names.push(name);
    }
    return names.sort();
}

const modules = logicFiles(modulesDir);
const esModules = {};
for (const name of modules) {
    // eslint-disable-next-line no-await-in-loop
    esModules[name] = await import(`file://${modulesDir}/${name}`);
}

test('both forms hold the same files', () => {
    equal(logicFiles(legacyDir), modules);
});

// A script also shows its private functions; what matters is that nothing
// exported is missing, and that each is the same kind of thing.
cases('a legacy script exports what its module does', modules.map(name => ({name})), row => {
    const legacy = imports[row.name.replace(/\.js$/, '')];
    const exported = esModules[row.name];
    const missing = Object.keys(exported).filter(key => typeof legacy[key] !== typeof exported[key]);
    equal(missing, [], 'missing or different');
});

test('legacy scripts reach one another through the importer', () => {
    const legacyChecks = imports.checks;
    const legacyErrors = imports.errors;
    try {
        legacyChecks.present([], {width: 1, height: 1});
        throw new Error('an empty Present was taken');
    } catch (e) {
        equal(legacyErrors.toDBusError(e).name, 'org.wrenmoor.Stage1.Error.InvalidArgs');
    }
});

cases('metadata', [
    {name: 'legacy', dir: legacyDir, shells: ['43', '44']},
    {name: 'modules', dir: modulesDir, shells: ['45', '46', '47', '48', '49']},
], row => {
    const [, text] = GLib.file_get_contents(`${row.dir}/metadata.json`);
    const metadata = JSON.parse(new TextDecoder().decode(text));
    equal(metadata.uuid, 'wrenmoor-stage@wrenmoor.org', 'uuid');
    equal(metadata['shell-version'], row.shells, 'shell versions');
    equal(metadata['version-name'], version, 'version-name');
    equal(metadata['wrenmoor-stage-version'], version, 'the program version');
    equal(metadata['stage-protocol'], 1, 'protocol');
});

await run();
