/* exported getCurrentExtension */
// Stands in for the shell's misc/extensionUtils.js when the legacy form of
// the extension is loaded under plain gjs: the extension's own importer is
// the root one, whose search path the test points at the built folder.

/**
 * @returns {object} the extension, as far as its modules use it
 */
function getCurrentExtension() {
    return {imports};
}
