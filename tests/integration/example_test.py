#!/usr/bin/python3
"""Runs the README's parent example against a program on a private Xvfb: it
must stage, write its snapshot and end with status 0, and every command it
sends and event it reads must be valid under the protocol's schema. Run again
with the root's Xft.dpi at 192, two pixels a point, its picture must still be
half the monitor, in pixels as "playing" tells.

    example_test.py PROGRAM EXAMPLE SCHEMA
"""
import json
import os
import subprocess
import sys
import tempfile

import private_x

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, os.pardir, "protocol", "check_protocol.py")


WIDTH, HEIGHT = 1280, 800  # the private server's


def run_example(program, example, schema, dpi=None):
    """Zero when the example passed; says why otherwise."""
    program, example, schema = (os.path.abspath(path) for path in (program, example, schema))
    with private_x.xvfb(f"{WIDTH}x{HEIGHT}x24") as display, tempfile.TemporaryDirectory() as scratch:
        env = dict(os.environ, DISPLAY=display)
        if dpi is not None:
            subprocess.run(["xrdb", "-merge"], input=f"Xft.dpi: {dpi}\n", text=True, env=env, check=True)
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
        playing = [json.loads(line) for line in run.stdout.splitlines() if line.startswith('{"e":"playing"')]
        if not playing or (playing[0]["w"], playing[0]["h"]) != (WIDTH // 2, HEIGHT // 2):
            print(f"the picture is not half the monitor ({WIDTH // 2}x{HEIGHT // 2} pixels): {playing}")
            return 1
        transcript = os.path.join(scratch, "transcript.jsonl")
        with open(transcript, "w", encoding="utf-8") as text:
            text.write(run.stdout)
        return subprocess.run([sys.executable, CHECKER, schema, "transcript", transcript]).returncode


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(run_example(*sys.argv[1:]) or run_example(*sys.argv[1:], dpi=192))
