#!/usr/bin/python3
"""A parent of wrenmoor-stage: stages the first monitor of this desktop, shows
the pointer, writes a snapshot of the stage to stage.png and leaves again.
Prints each command it sends (after "> ") and each event it reads.
Usage: stage_monitor.py [PROGRAM]    (default: wrenmoor-stage on PATH)"""
import json, os, signal, subprocess, sys

program = sys.argv[1] if len(sys.argv) > 1 else "wrenmoor-stage"
signal.alarm(30)  # never hang: SIGALRM ends this parent, and the program follows it

# 1. The display to stage: the first one the program lists, with its id and
#    its size in points, the unit commands speak in (on X11 and GNOME alike).
listed = subprocess.run([program, "--displays"], capture_output=True, text=True)
if listed.returncode != 0 or not listed.stdout:
    sys.exit("wrenmoor-stage --displays: " + listed.stderr.strip())
display = json.loads(listed.stdout.splitlines()[0])
width, height = display["width"], display["height"]

# 2. Start it as a child, passing our own pid: it ends when its parent does.
stage = subprocess.Popen([program, str(display["id"]), str(os.getpid())],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)


def send(command):
    line = json.dumps(command, separators=(",", ":"))
    print(">", line, flush=True)
    stage.stdin.write(line + "\n")
    stage.stdin.flush()


# 3. Read its events, one JSON object a line.
def expect(kind):
    line = stage.stdout.readline()  # "" once the program has ended
    print(line, end="", flush=True)
    event = json.loads(line) if line else {"e": None}
    if event["e"] != kind:
        sys.exit(f'expected "{kind}", got {line.strip() or "the end of its output"}')
    return event


expect("ready")
send({"t": "stage", "pic": {"x": width / 4, "y": height / 4, "width": width / 2, "height": height / 2}})
expect("playing")
send({"t": "pointer", "on": True, "x": width / 2, "y": height / 2, "size": 2})
send({"t": "shot", "what": "layers", "path": os.path.abspath("stage.png")})
if not expect("shot")["ok"]:
    sys.exit("no snapshot was written")

# 4. End it: "leave" takes the stage down with its animation and answers
#    "gone". Closing its stdin, or ending this process, ends it at once.
send({"t": "leave"})
expect("gone")
sys.exit(stage.wait())
