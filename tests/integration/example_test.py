#!/usr/bin/python3
"""Runs the README's parent example against a program on a private Xvfb: it
must stage, write its snapshot and end with status 0, and every command it
sends and event it reads must be valid under the protocol's schema.

    example_test.py PROGRAM EXAMPLE SCHEMA
"""
import os
import subprocess
import sys
import tempfile

import private_x

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, os.pardir, "protocol", "check_protocol.py")


def run_example(program, example, schema):
    """Zero when the example passed; says why otherwise."""
    program, example, schema = (os.path.abspath(path) for path in (program, example, schema))
    with private_x.xvfb() as display, tempfile.TemporaryDirectory() as scratch:
        env = dict(os.environ, DISPLAY=display)
        try:
            run = subprocess.run([sys.executable, example, program], cwd=scratch, env=env,
                                 capture_output=True, text=True, timeout=60)
        except subprocess.TimeoutExpired:
            print("the example did not end within 60 s")
            return 1
        print(run.stdout, end="")
        print(run.stderr, end="", file=sys.stderr)
        if run.returncode != 0:
            print(f"the example ended with status {run.returncode}")
            return 1
        with open(os.path.join(scratch, "stage.png"), "rb") as png:
            if png.read(8) != b"\x89PNG\r\n\x1a\n":
                print("stage.png is not a PNG")
                return 1
        transcript = os.path.join(scratch, "transcript.jsonl")
        with open(transcript, "w", encoding="utf-8") as text:
            text.write(run.stdout)
        return subprocess.run([sys.executable, CHECKER, schema, "transcript", transcript]).returncode


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(run_example(*sys.argv[1:]))
