#!/usr/bin/python3
"""The README, the manual page's source and the protocol's schema tell the same
protocol: the same commands and events with the same keys, the same failure
reasons and capture error codes; and the README shows the parent example the
tests run, word for word.

    docs_agree.py README MANUAL_SCD SCHEMA EXAMPLE
"""
import json
import re
import sys

import jsonschema


def table(readme, header):
    """The rows of the README table whose header starts with `header`, as
    (first cell, second cell)."""
    lines = readme.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(header))
    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        rows.append((cells[0], cells[1]))
    return rows


def quoted(text):
    return set(re.findall(r'`"([^"`]+)"`', text))


def section(manual, title):
    """The terms a manual section lists: its lines that start with *term*."""
    body = manual.split(f"\n# {title}\n", 1)[1].split("\n# ", 1)[0]
    return [re.sub(r"[*_]", "", line) for line in body.splitlines() if line.startswith("*")]


def kinds(schema, group, key):
    """Each command or event kind in the schema, with every key any form of it has."""
    found = {}
    for ref in schema["$defs"][group]["oneOf"]:
        definition = schema["$defs"][ref["$ref"].split("/")[-1]]
        forms = [schema["$defs"][f["$ref"].split("/")[-1]] for f in definition.get("oneOf", [])] or [definition]
        name = forms[0]["properties"][key]["const"]
        found[name] = set().union(*(form["properties"] for form in forms)) - {key}
    return found


def main(readme_path, manual_path, schema_path, example_path):
    readme = open(readme_path, encoding="utf-8").read()
    manual = open(manual_path, encoding="utf-8").read()
    schema = json.load(open(schema_path, encoding="utf-8"))
    example = open(example_path, encoding="utf-8").read()
    faults = []

    def agree(what, *sets):
        if any(s != sets[0] for s in sets):
            faults.append(f"{what} differ: " + " / ".join(str(sorted(s)) for s in sets))

    for group, key, header, manual_title in (("command", "t", '| command `"t"`', "COMMANDS"),
                                              ("event", "e", '| event `"e"`', "EVENTS")):
        defined = kinds(schema, group, key)
        rows = {quoted(first).pop(): quoted(second) for first, second in table(readme, header)}
        agree(f"{group}s in the schema, the README and the manual", set(defined), set(rows),
              set(section(manual, manual_title)))
        for name, keys in defined.items():
            if name in rows and not keys <= rows[name]:
                faults.append(f'the README\'s "{name}" row lacks the keys {sorted(keys - rows[name])}')

    codes = {int(code) for code, _ in table(readme, "| code |")}
    agree("capture error codes in the README and the manual", codes, {int(c) for c in section(manual, "CAPTURE ERROR CODES")})

    reason = jsonschema.Draft202012Validator({"$ref": "#/$defs/failureReason", "$defs": schema["$defs"]})
    # "content:<code>" in the README, "content:code" in the manual: "content:" both.
    in_readme = {re.sub(":.*", ":", quoted(first).pop()) for first, _ in table(readme, '| failure `"why"`')}
    in_manual = {re.sub(":.*", ":", term) for term in section(manual, "FAILURE REASONS")}
    agree("failure reasons in the README and the manual", in_readme, in_manual)
    words = {w for w in in_readme if ":" not in w}
    prefixes = {w.split(":")[0] for w in in_readme if ":" in w}
    enum = next(part["enum"] for part in schema["$defs"]["failureReason"]["anyOf"] if "enum" in part)
    agree("plain failure reasons in the schema and the README", set(enum), words)
    pattern = next(part["pattern"] for part in schema["$defs"]["failureReason"]["anyOf"] if "pattern" in part)
    agree("failure reasons with a code in the schema and the README", set(re.findall(r"[a-z]+", pattern)), prefixes)
    shot_why = jsonschema.Draft202012Validator(schema["$defs"]["shotScreen"]["properties"]["why"])
    for prefix in prefixes:
        for code in codes:
            if not reason.is_valid(f"{prefix}:{code}"):
                faults.append(f'the schema refuses the failure reason "{prefix}:{code}"')
        if reason.is_valid(f"{prefix}:{min(codes) - 1}"):
            faults.append(f'the schema takes "{prefix}:{min(codes) - 1}", a code the README does not list')
    for code in codes:
        if not shot_why.is_valid(str(code)):
            faults.append(f'the schema refuses a screenshot\'s "why" of "{code}"')
    if shot_why.is_valid(str(min(codes) - 1)):
        faults.append(f'the schema takes a screenshot\'s "why" of "{min(codes) - 1}", a code the README does not list')

    if "```python\n" + example + "```" not in readme:
        faults.append(f"the README does not show {example_path} as it is")

    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
