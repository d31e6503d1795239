#!/usr/bin/python3
"""Checks JSON lines against the protocol's schema (docs/protocol.schema.json).

    check_protocol.py SCHEMA events FILE...      every line is a valid event
    check_protocol.py SCHEMA transcript FILE...  "> " lines are valid commands, the others valid events
    check_protocol.py SCHEMA rejects FILE...     every line is an event the schema refuses

A mode never passes on nothing: when its files hold no line at all (or do not
exist), "events" reports itself skipped (exit 77), since a run of end-to-end
tests that read no event records none, and the others fail. Prints each
offending line with the schema's reason.
"""
import json
import os
import sys

import jsonschema

SKIPPED = 77  # ctest's SKIP_RETURN_CODE for the check of recorded events


def validator(schema, definition):
    """A draft 2020-12 validator for one of the schema's definitions."""
    return jsonschema.Draft202012Validator({"$ref": "#/$defs/" + definition, "$defs": schema["$defs"]})


def lines(paths):
    for path in paths:
        if not os.path.exists(path):  # nothing was ever recorded there
            continue
        with open(path, encoding="utf-8") as text:
            for number, line in enumerate(text, 1):
                line = line.rstrip("\n")
                if line:
                    yield f"{path}:{number}", line


def reason(schema, definition, value):
    """Why value is not a valid "event" or "command" (definition), or None when
    it is. One that names its kind is explained by that kind's own definition,
    which says more than "not valid under any of the given schemas"."""
    check = validator(schema, definition)
    if check.is_valid(value):
        return None
    key = "e" if definition == "event" else "t"
    kind = value.get(key) if isinstance(value, dict) else None
    if isinstance(kind, str) and kind + definition.title() in schema["$defs"]:
        check = validator(schema, kind + definition.title())
    error = jsonschema.exceptions.best_match(check.iter_errors(value))
    where = "/".join(str(p) for p in error.absolute_path) or "(top)"
    return f"{where}: {error.message}"


def main(argv):
    if len(argv) < 4 or argv[2] not in ("events", "transcript", "rejects"):
        sys.exit(__doc__)
    with open(argv[1], encoding="utf-8") as text:
        schema = json.load(text)
    jsonschema.Draft202012Validator.check_schema(schema)
    mode = argv[2]
    seen = faults = 0
    for where, line in lines(argv[3:]):
        seen += 1
        definition = "event"
        if mode == "transcript" and line.startswith("> "):
            definition, line = "command", line[2:]
        try:
            value = json.loads(line)
            why = reason(schema, definition, value)
        except json.JSONDecodeError as error:
            why = f"not JSON: {error}"
        if mode == "rejects":
            if why is None:
                faults += 1
                print(f"{where}: accepted, but must be refused: {line}")
        elif why is not None:
            faults += 1
            print(f"{where}: {why}\n    {line}")
    if seen == 0:
        print(f"no lines to check in {' '.join(argv[3:])}: for recorded events, run this check after "
              "end-to-end tests that read some", file=sys.stderr)
        return SKIPPED if mode == "events" else 1
    print(f"{seen} lines checked ({mode}), {faults} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
