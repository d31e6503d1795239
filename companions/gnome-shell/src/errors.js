// The errors a caller is answered with. Each failure inside the extension
// becomes one of these D-Bus error names, so the program can tell its own
// mistakes (InvalidArgs, NoStage, StageExists, NotAllowed) from the
// compositor's (Failed).

export const ERROR_PREFIX = 'org.wrenmoor.Stage1.Error.';

export const ErrorKind = Object.freeze({
    INVALID_ARGS: 'InvalidArgs',
    NO_STAGE: 'NoStage',
    STAGE_EXISTS: 'StageExists',
    NOT_ALLOWED: 'NotAllowed',
    FAILED: 'Failed',
});

export class StageError extends Error {
    /**
     * @param {string} kind one of ErrorKind
     * @param {string} message what the caller reads
     */
    constructor(kind, message) {
        super(message);
        this.name = 'StageError';
        this.kind = kind;
    }
}

/**
 * @param {string} message what is wrong with the arguments
 * @returns {StageError}
 */
export function invalidArgs(message) {
    return new StageError(ErrorKind.INVALID_ARGS, message);
}

/**
 * The D-Bus error name and message for anything thrown by a handler: a
 * StageError keeps its kind; anything else is the compositor failing.
 *
 * @param {*} error what was thrown
 * @returns {{name: string, message: string}}
 */
export function toDBusError(error) {
    if (error instanceof StageError)
        return {name: `${ERROR_PREFIX}${error.kind}`, message: error.message};
    const message = error instanceof Error ? error.message : String(error);
    return {name: `${ERROR_PREFIX}${ErrorKind.FAILED}`, message};
}
