#!/usr/bin/python3
"""Windows left out never show in the picture while they move and repaint,
under a private KWin 5.27: over 300 frames, checked in the program's frame
shots and in KWin's own screenshots.

    left_out_test.py wayland|x11 PROGRAM SHOT_TOOL CLICK_TOOL

wayland: headless kwin_wayland with Xwayland; a Wayland window and an X11
one are left out. x11: kwin_x11 on Xvfb; one X11 window is left out.
"""
import os
import sys
import time

from kwin_session import Fault, KWinSession, Stage, run_checks, wait_until

BACKDROP = (32, 96, 192)
SHOWN = (224, 128, 32)
SHOWN_BLINK = (160, 32, 160)
# The windows left out: each repaints in two shades of its own colour, which
# no other window has, both near it.
SECRETS = {"Wayland": ((32, 192, 64), (40, 200, 76)), "X11": ((240, 240, 32), (232, 230, 44))}
# Small, for the picture's scaling blends a window's edges with what is beside it.
TOLERANCE = 24
FRAMES = 300
REPAINT_MS = 16

# A small monitor: KWin paints it 60 times a second in software while the
# windows repaint, which on two cores is most of the test's time.
SCREEN = (800, 500)
# The picture: the monitor's middle, half its size.
PIC = {"x": 200, "y": 125, "width": 400, "height": 250}
PIC_BOX = (200, 125, 400, 250)
DIMMED_POINT = (90, 440)
SHOWN_SIZE = (240, 160)
SECRET_SIZE = (200, 130)
# Where the X11 window wanders (its top left corner): in and out of the picture.
X11_WANDER = (60, 190, 500, 160)

state = {}


def hex_of(rgb):
    return "#%02x%02x%02x" % rgb


def to_and_fro(value, extent):
    value %= 2 * extent
    return value if value < extent else 2 * extent - value


def wayland_place(step):
    """The Wayland window's place at `step`: across the screen, in and out of
    the picture, never quite where it was."""
    return 10 + to_and_fro(27 * step, 590), 20 + to_and_fro(19 * step, 350)


def secret_pixels(image, box=None):
    """{title: pixels of its colour} for the windows left out here."""
    return {title: image.count(SECRETS[title][0], box, TOLERANCE) for title in state["secrets"]}


def listed_by_title(session):
    return {w["title"].split(" ")[0]: w for w in session.listed("--windows")}


def desktop(session):
    """A backdrop, a window shown that repaints every 16 ms (it drives the
    frames) and the windows to leave out, seen on screen in their colours."""
    session.window("Backdrop", hex_of(BACKDROP), *SCREEN, "--still")
    session.place("Backdrop", 0, 0, *SCREEN)
    session.window("Shown", hex_of(SHOWN), *SHOWN_SIZE, "--blink", hex_of(SHOWN_BLINK), "--every", str(REPAINT_MS))
    session.place("Shown", 50, 50)
    state["secrets"] = ["Wayland", "X11"] if session.mode == "wayland" else ["X11"]
    width, height = SECRET_SIZE
    if "Wayland" in state["secrets"]:
        colour, shade = SECRETS["Wayland"]
        session.window("Wayland", hex_of(colour), width, height, "--blink", hex_of(shade), "--every",
                       str(REPAINT_MS), x11=False)
        session.place("Wayland", *wayland_place(0))
    colour, shade = SECRETS["X11"]
    session.window("X11", hex_of(colour), width, height, "--blink", hex_of(shade), "--every", str(REPAINT_MS),
                   "--wander", ",".join(map(str, X11_WANDER)), x11=True)
    listed = listed_by_title(session)
    for title in state["secrets"]:
        wid = listed[title]["wid"]
        # Wayland's numbers have the top bit set; an X11 window keeps its X id.
        if bool(wid & 0x80000000) != (title == "Wayland"):
            raise Fault(f"the {title} window's number {wid:#x} is not one of its kind")
    state["wids"] = sorted(listed[title]["wid"] for title in state["secrets"])
    # Both shades lie within the tolerance: the colours show as the checks
    # below look for them.
    wait_until(lambda: all(n > width * height // 2 for n in secret_pixels(session.screenshot()).values()), 5,
               "the windows to leave out on screen in their colours")


def left_out_windows_stay_out_while_they_move_and_repaint(session):
    stage = Stage(session, session.listed("--displays")[0]["id"])
    state["stage"] = stage
    panel = stage.expect("ready")["wid"]
    stage.send({"t": "stage", "pic": PIC, "exclude": state["wids"]})
    playing = stage.expect("playing")
    if playing["excluded"] != 1 + len(state["wids"]):
        raise Fault(f'"playing" counts {playing["excluded"]} windows left out, not {1 + len(state["wids"])}')
    left_out = set(state["wids"]) | {panel}
    wait_until(lambda: max(session.screenshot().pixel(*DIMMED_POINT)) <= 40, 5, "the stage at rest, dimmed")

    places = {title: set() for title in state["secrets"]}
    # Half its size in the picture, and half of that at least.
    shown_least = SHOWN_SIZE[0] * SHOWN_SIZE[1] // 8
    shots = screenshots = shown = step = 0
    first = None
    deadline = time.monotonic() + 60
    while True:
        if "Wayland" in places:
            session.place("Wayland", *wayland_place(step))
        answer, frame = stage.shot("frame")
        shots += 1
        first = answer["frames"] if first is None else first
        if set(answer["excluded"]) != left_out:
            raise Fault(f"frame {answer['frames']} does not say it left out {sorted(left_out)}: {answer}")
        seen = secret_pixels(frame)
        if any(seen.values()):
            raise Fault(f"frame {answer['frames']} (shot {shots}): pixels of windows left out {seen}")
        shown += frame.count(SHOWN, tolerance=TOLERANCE) + frame.count(SHOWN_BLINK, tolerance=TOLERANCE)
        if step % 3 == 0:
            screen = session.screenshot()
            screenshots += 1
            seen = secret_pixels(screen)
            if any(seen.values()):
                raise Fault(f"KWin's screenshot {screenshots}: pixels of windows left out {seen}")
            if screen.count(SHOWN, PIC_BOX, TOLERANCE) + screen.count(SHOWN_BLINK, PIC_BOX, TOLERANCE) < shown_least:
                raise Fault(f"KWin's screenshot {screenshots}: the Shown window is missing from the picture")
        if step % 4 == 0:
            listed = listed_by_title(session)
            for title in places:
                w = listed[title]
                places[title].add((w["x"], w["y"], w["width"], w["height"]))
        step += 1
        frames = answer["frames"] - first
        if frames >= FRAMES:
            break
        if time.monotonic() > deadline:
            raise Fault(f"{FRAMES} frames not within 60 s: {frames} in {shots} frame shots")
    print(f"     {frames} frames in {shots} frame shots and {screenshots} screenshots, "
          f"each window left out absent from every one", flush=True)
    px, py, pw, ph = PIC_BOX
    for title, seen in places.items():
        over = [p for p in seen if p[0] < px + pw and px < p[0] + p[2] and p[1] < py + ph and py < p[1] + p[3]]
        if len(seen) < 3 or not over:
            raise Fault(f"the {title} window did not move, or never under the picture: {seen}")
    if shown < shots * shown_least:
        raise Fault(f"the Shown window is missing from the frames ({shown} pixels in {shots} shots)")


def named_no_more_they_show(session):
    """With nothing left out the same checks find the windows: they were
    there, under the panel, in the colours looked for."""
    stage = state.get("stage")
    if stage is None:
        raise Fault("no stage: an earlier check failed")
    stage.send({"t": "stage", "pic": PIC, "exclude": []})
    width, height = SECRET_SIZE
    # Half size in the picture, and maybe half under another window.
    wait_until(lambda: all(n > width * height // 16 for n in secret_pixels(stage.shot("frame")[1]).values()), 5,
               "the windows in the frames once no longer left out")
    wait_until(lambda: all(n > width * height // 16 for n in secret_pixels(session.screenshot(), PIC_BOX).values()),
               5, "the windows in the picture on screen once no longer left out")
    stage.send({"t": "leave"})
    stage.expect("gone")
    if stage.wait() != 0:
        raise Fault("the program ended with another status than 0")


CHECKS = [desktop, left_out_windows_stay_out_while_they_move_and_repaint, named_no_more_they_show]

if __name__ == "__main__":
    if len(sys.argv) != 5 or sys.argv[1] not in ("wayland", "x11"):
        sys.exit(__doc__)
    mode = sys.argv[1]
    tools = {"program": os.path.abspath(sys.argv[2]), "shot": os.path.abspath(sys.argv[3]),
             "click": os.path.abspath(sys.argv[4])}
    sys.exit(run_checks(lambda: KWinSession(mode, tools, size=SCREEN, xwayland=mode == "wayland"), CHECKS))
