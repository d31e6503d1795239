#!/usr/bin/python3
"""The built program under a private KWin 5.27, headless on Wayland or on X11
under Xvfb: the KWin script loaded and driven over the session bus, checked
by KWin's own screenshots, fake input (XTEST on X11) and test windows.

    stage_test.py wayland|x11|two-outputs PROGRAM SHOT_TOOL CLICK_TOOL

two-outputs: headless Wayland with two outputs side by side.
"""
import json
import os
import signal
import statistics
import subprocess
import sys
import time

from kwin_session import HERE, Fault, KWinSession, Stage, kill_pid, run_checks, wait_until

BACKDROP = (32, 96, 192)
SHOWN = (224, 128, 32)
SHOWN_BLINK = (160, 32, 160)
SECRET = (32, 192, 64)
SECRET_BLINK = (240, 240, 32)
SECRET_POPUP = (255, 0, 255)
SECRETS = (SECRET, SECRET_BLINK, SECRET_POPUP)

# The picture: the monitor's middle, half its size.
PIC = {"x": 320, "y": 200, "width": 640, "height": 400}
PIC_BOX = (320, 200, 640, 400)
# A point of the backdrop the picture never covers, and one of the Shown window.
DIMMED_POINT = (150, 700)
SHOWN_CLICK = (150, 250)

state = {}


def hex_of(rgb):
    return "#%02x%02x%02x" % rgb


def rgb_close(a, b, tolerance=40):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def display_id(session):
    return session.listed("--displays")[0]["id"]


def start_stage(session, *flags):
    stage = Stage(session, display_id(session), *flags)
    ready = stage.expect("ready")
    stage.send({"t": "stage", "pic": PIC, "exclude": [state["secret"]]})
    playing = stage.expect("playing")
    return stage, ready, playing


def script_loaded(session, name):
    done = session.run(["gdbus", "call", "-e", "-d", "org.kde.KWin", "-o", "/Scripting", "-m",
                        "org.kde.kwin.Scripting.isScriptLoaded", name])
    return "true" in done.stdout


def secret_popups(session):
    return [w for w in session.listed("--windows") if w["above"] and w["pid"] == state["secret_pid"]]


def desktop(session):
    """The test's desktop: a backdrop, a window shown and a window left out
    (blinking, with a popup of its own)."""
    session.window("Backdrop", hex_of(BACKDROP), 1280, 800, "--still")
    session.place("Backdrop", 0, 0, 1280, 800)
    session.window("Shown", hex_of(SHOWN), 360, 260, "--blink", hex_of(SHOWN_BLINK))
    state["shown_process"] = session.processes[-1]
    session.place("Shown", 80, 80)
    # An X11 menu is no window KWin manages (override-redirect): the popup is
    # Wayland's alone.
    popup = ["--popup", hex_of(SECRET_POPUP)] if session.mode == "wayland" else []
    session.window("Secret", hex_of(SECRET), 360, 260, "--blink", hex_of(SECRET_BLINK), *popup)
    session.place("Secret", 700, 120)
    windows = {w["title"].split(" ")[0]: w for w in session.listed("--windows")}
    state["secret"] = windows["Secret"]["wid"]
    state["shown"] = windows["Shown"]["wid"]
    # What must stay out of the picture shows on screen: the Secret window,
    # and on Wayland its popup, a window of its own above the others.
    screen = wait_until(lambda: (lambda shot: shot if shot.count(SECRET) + shot.count(SECRET_BLINK) > 10000 and (
        session.mode != "wayland" or shot.count(SECRET_POPUP) > 5000) else None)(session.screenshot()), 5,
                        "the Secret window and its popup on screen")
    state["secret_pid"] = windows["Secret"]["pid"]
    if session.mode == "wayland":
        if not secret_popups(session):
            raise Fault(f"the Secret window's popup is not listed as a window above the others: {session.listed('--windows')}")


def listings_name_the_output_and_windows(session):
    displays = session.listed("--displays")
    if len(displays) != 1 or (displays[0]["width"], displays[0]["height"], displays[0]["scale"]) != (1280, 800, 1):
        raise Fault(f"--displays: {displays}")
    windows = session.listed("--windows")
    shown = [w for w in windows if w["title"].startswith("Shown")]
    if len(shown) != 1 or (shown[0]["x"], shown[0]["y"]) != (80, 80) or shown[0]["pid"] <= 0 or shown[0]["above"]:
        raise Fault(f"--windows lists the Shown window so: {shown} (all: {windows})")
    # Wayland windows have no X id: their numbers have the top bit set. X11
    # windows keep the X id their application knows.
    if session.mode == "wayland" and not shown[0]["wid"] & 0x80000000:
        raise Fault(f"a Wayland window's number {shown[0]['wid']:#x} lacks its top bit")
    if session.mode == "x11" and not 0 < shown[0]["wid"] < 1 << 29:
        raise Fault(f"an X11 window's number {shown[0]['wid']:#x} is no X id")


def stage_plays_at_the_picture_size(session):
    stage, ready, playing = start_stage(session)
    state["stage"] = stage
    if (playing["w"], playing["h"]) != (640, 400):
        raise Fault(f'"playing" {playing}, not 640 x 400')
    # The panel and the Secret window (its popup is not counted, as on X11).
    if playing["excluded"] != 2:
        raise Fault(f'"playing" counts {playing["excluded"]} windows left out, not 2')
    state["panel"] = ready["wid"]


def picture_and_dimming_in_kwins_screenshot(session):
    before = session.screenshot()
    # Once the stage's animation is over: the dimming dark, the picture in place.
    image = wait_until(lambda: (lambda shot: shot if shot.count(SHOWN, PIC_BOX) + shot.count(SHOWN_BLINK, PIC_BOX)
                                > 5000 and max(shot.pixel(*DIMMED_POINT)) <= 40 else None)(session.screenshot()), 5,
                       "the picture in place and the rest dimmed")
    dim = image.pixel(*DIMMED_POINT)
    if max(dim) > 40:
        raise Fault(f"the backdrop outside the picture is {dim}, not dimmed (before: {before.pixel(*DIMMED_POINT)})")
    # The picture shows the backdrop where the Secret window lies.
    secrets = sum(image.count(c, PIC_BOX) for c in SECRETS)
    if secrets:
        raise Fault(f"{secrets} pixels of the Secret window in the picture")
    if image.count(BACKDROP, PIC_BOX) < 50000:
        raise Fault("the backdrop is missing from the picture")


def left_out_window_stays_out_while_it_moves(session):
    stage = state["stage"]
    frames_before = stage.shot("frame")[0]["frames"]
    seen_shown = 0
    step = 0
    deadline = time.monotonic() + 30
    # Twelve places at least, and twelve frames: the Shown window's blinking
    # makes them, at its own pace.
    while step < 12 or answer["frames"] - frames_before < 12:
        if time.monotonic() > deadline:
            raise Fault(f"{answer['frames'] - frames_before} frames in 30 s while the windows moved and repainted")
        # Across the Shown window and back; its blinking repaints it meanwhile.
        session.place("Secret", 100 + 60 * (step % 12), 60 + 25 * (step % 12))
        answer, frame = stage.shot("frame")
        secrets = sum(frame.count(c) for c in SECRETS)
        if secrets:
            raise Fault(f"frame {step}: {secrets} pixels of the Secret window")
        if state["secret"] not in answer["excluded"] or state["panel"] not in answer["excluded"]:
            raise Fault(f"frame {step} does not say it left out the panel and the Secret window: {answer}")
        seen_shown += frame.count(SHOWN) + frame.count(SHOWN_BLINK)
        if step % 4 == 0:
            screen = session.screenshot()
            secrets = sum(screen.count(c, PIC_BOX) for c in SECRETS)
            if secrets:
                raise Fault(f"KWin's screenshot at step {step}: {secrets} pixels of the Secret window in the picture")
        step += 1
    frames = answer["frames"] - frames_before
    if seen_shown == 0:
        raise Fault(f"{frames} frames while the windows moved and repainted; Shown pixels seen {seen_shown}")
    session.place("Secret", 700, 120)


def live_picture_follows_a_repainting_window(session):
    stage = state["stage"]
    colours = set()
    began = time.monotonic()
    while len(colours) < 2 and time.monotonic() - began < 5:
        answer, frame = stage.shot("frame")
        # The middle of the Shown window's client area, at half size.
        centre = frame.pixel((80 + 180) // 2, (80 + 145) // 2)
        for name, colour in (("fill", SHOWN), ("blink", SHOWN_BLINK)):
            if rgb_close(centre, colour):
                colours.add(name)
    if len(colours) < 2:
        raise Fault(f"the picture showed only {colours} of the Shown window's two colours in 5 s")
    # Frame notices follow the window's repaints (6.7 a second), and stop with them.
    first = stage.shot("frame")[0]["frames"]
    time.sleep(2)
    rate = (stage.shot("frame")[0]["frames"] - first) / 2
    print(f"     frame notices: {rate:.1f} a second while one window repaints 6.7 times a second")
    if rate < 3:
        raise Fault(f"{rate} frames a second for a window repainting 6.7 times a second")


def no_frames_while_what_shows_is_still(session):
    # The Shown window stopped: only the Secret window repaints, and it is left out.
    stage = state["stage"]
    shown = state["shown_process"]
    shown.send_signal(signal.SIGSTOP)
    try:
        time.sleep(0.3)
        first = stage.shot("frame")[0]["frames"]
        time.sleep(2)
        frames = stage.shot("frame")[0]["frames"] - first
    finally:
        shown.send_signal(signal.SIGCONT)
    if frames:
        raise Fault(f"{frames} frames in 2 s while nothing the picture shows changed")


def title_bars_show_in_the_picture(session):
    # KWin draws the frames' title bars itself: the top strip of the Shown
    # window's frame in the picture is neither the window nor what lies below.
    _, frame = state["stage"].shot("frame")
    box = ((80 + 20) // 2, 80 // 2 + 2, 320 // 2, 8)
    others = sum(frame.count(c, box) for c in (SHOWN, SHOWN_BLINK, BACKDROP, (0, 0, 0)))
    light = frame.count((222, 224, 226), box, tolerance=60)
    if others > box[2] * box[3] // 4 or light < box[2] * box[3] // 2:
        raise Fault(f"no title bar above the Shown window in the picture ({light} light pixels, {others} others)")


def clicks_pass_through_or_not(session):
    stage = state["stage"]
    # The Secret window's menu holds the pointer until a click outside it.
    if session.mode == "wayland":
        session.click(*DIMMED_POINT)
        wait_until(lambda: not secret_popups(session), 5, "the Secret window's menu closed")
    count = len(session.presses("Shown"))
    session.click(*SHOWN_CLICK)
    wait_until(lambda: len(session.presses("Shown")) > count, 5, "a click through the panel reaching Shown")
    stage.send({"t": "through", "on": False})
    # The panel takes input: a click goes nowhere; then through again, and it arrives.
    time.sleep(0.3)
    count = len(session.presses("Shown"))
    session.click(*SHOWN_CLICK)
    time.sleep(0.5)
    if len(session.presses("Shown")) != count:
        raise Fault("a click reached Shown while the panel takes input")
    stage.send({"t": "through", "on": True})
    time.sleep(0.3)
    session.click(*SHOWN_CLICK)
    wait_until(lambda: len(session.presses("Shown")) > count, 5, "a click through the panel once more")


def screen_and_layers_shots(session):
    stage = state["stage"]
    answer, screen = stage.shot("screen")
    if (screen.width, screen.height) != (1280, 800):
        raise Fault(f'the "screen" shot is {screen.width} x {screen.height}')
    if max(screen.pixel(*DIMMED_POINT)) > 40 or screen.count(SHOWN, PIC_BOX) + screen.count(SHOWN_BLINK, PIC_BOX) < 5000:
        raise Fault('the "screen" shot lacks the dimming or the picture')
    if sum(screen.count(c, PIC_BOX) for c in SECRETS):
        raise Fault('the "screen" shot shows the Secret window in the picture')
    answer, layers = stage.shot("layers")
    if (layers.width, layers.height) != (1280, 800) or answer["picture"] != [320, 200, 640, 400]:
        raise Fault(f'the "layers" shot: {layers.width} x {layers.height}, {answer}')


def a_still_picture_and_the_pointer_show_as_the_layers_say(session):
    """With --fake the program hands KWin a still picture and a pointer image:
    KWin's screen must be what the program's own layers shot draws."""
    stage = Stage(session, display_id(session), "--fake")
    stage.expect("ready")
    stage.send({"t": "stage", "pic": PIC})
    stage.expect("playing")
    stage.send({"t": "pointer", "on": True, "x": 500, "y": 300, "size": 3})

    def alike():
        answer, layers = stage.shot("layers")
        screen = session.screenshot()
        apart = [(x, y) for y in range(0, 800, 8) for x in range(0, 1280, 8)
                 if max(abs(p - q) for p, q in zip(layers.pixel(x, y), screen.pixel(x, y))) > 40]
        # Antialiased edges may differ a little, nothing more.
        return (answer, layers) if len(apart) <= 16 else None

    answer, layers = wait_until(alike, 5, "KWin's screen as the layers shot draws it", every=0.2)
    pointer = [layers.pixel(500 + i, 300 + i) for i in range(2, 20, 3)]
    if not answer["pointer"] or all(p == layers.pixel(490, 290) for p in pointer):
        raise Fault(f"no pointer in the layers shot to compare: {answer}, {pointer}")
    if len({layers.pixel(x, y) for x in range(330, 950, 20) for y in range(210, 590, 20)}) < 3:
        raise Fault("the still picture is one colour: nothing to compare")
    stage.send({"t": "leave"})
    stage.expect("gone")
    stage.wait()


def leave_takes_the_panel_away(session):
    stage = state.pop("stage")
    stage.send({"t": "leave"})
    stage.expect("gone")
    if stage.wait() != 0:
        raise Fault("the program ended with another status than 0")
    wait_until(lambda: rgb_close(session.screenshot().pixel(*DIMMED_POINT), BACKDROP), 3,
               "the backdrop undimmed after leaving")
    name = f"wrenmoor-stage-{display_id(session)}"
    wait_until(lambda: not script_loaded(session, name), 3, "the script unloaded after leaving")


def hidden_stage_shows_its_sign_alone(session):
    stage, _, _ = start_stage(session, "--hidden")
    screen = session.screenshot()
    if not rgb_close(screen.pixel(*DIMMED_POINT), BACKDROP):
        raise Fault("a hidden stage dims the screen")
    sign = screen.count((192, 57, 43), (900, 0, 380, 60), tolerance=20)
    if sign < 500:
        raise Fault(f"no sign of the hidden stage in the top right corner ({sign} pixels)")
    _, frame = stage.shot("frame")
    if frame.count(SHOWN) + frame.count(SHOWN_BLINK) < 1000 or sum(frame.count(c) for c in SECRETS):
        raise Fault("a hidden stage's frame lacks Shown or shows Secret")
    stage.send({"t": "leave"})
    stage.expect("gone")
    stage.wait()
    wait_until(lambda: session.screenshot().count((192, 57, 43), (900, 0, 380, 60), tolerance=20) == 0, 3,
               "the sign gone")


def sigkill_takes_the_panel_away_at_once(session):
    times = []
    for _ in range(3):
        stage, _, _ = start_stage(session)
        wait_until(lambda: max(session.screenshot().pixel(*DIMMED_POINT)) < 40, 5, "the dimming")
        began = time.monotonic()
        stage.kill()
        wait_until(lambda: rgb_close(session.screenshot().pixel(*DIMMED_POINT), BACKDROP), 1,
                   "the panel gone after SIGKILL", every=0)
        times.append(time.monotonic() - began)
    print("     panel gone after SIGKILL, seen in KWin's screenshots: " +
          ", ".join(f"{t * 1000:.0f}" for t in times) + f" ms, median {statistics.median(times) * 1000:.0f} ms")
    name = f"wrenmoor-stage-{display_id(session)}"
    wait_until(lambda: not script_loaded(session, name), 3, "the script of the killed program unloaded")


def parent_death_ends_the_program(session):
    # A parent of its own, as an application would start it, killed under it.
    events = os.path.join(session.logs, "orphan-events.log")
    code = f"""
import os, subprocess, sys, time
with open({events!r}, "w") as out:
    stage = subprocess.Popen([{session.tools['program']!r}, {str(display_id(session))!r}, str(os.getpid())],
                             stdin=subprocess.PIPE, stdout=out, **{session.as_user()!r})
    stage.stdin.write(b'{{"t": "stage", "pic": {{"x": 320, "y": 200, "width": 640, "height": 400}}}}\\n')
    stage.stdin.flush()
    print(stage.pid, flush=True)
    time.sleep(60)
"""
    parent = subprocess.Popen(["/usr/bin/python3", "-c", code], stdout=subprocess.PIPE, text=True)
    try:
        child = int(parent.stdout.readline())
        wait_until(lambda: '"playing"' in open(events, encoding="utf-8").read(), 10, "the orphan-to-be playing")
        parent.kill()
        parent.wait()
        # Its parent watch asks once a second.
        wait_until(lambda: not os.path.exists(f"/proc/{child}") or open(f"/proc/{child}/stat").read().split()[2] == "Z",
                   4, "the program ending after its parent")
    finally:
        kill_pid(parent.pid)
    wait_until(lambda: rgb_close(session.screenshot().pixel(*DIMMED_POINT), BACKDROP), 3,
               "the panel gone with the program")


def strangers_are_refused(session):
    stage, _, _ = start_stage(session)
    done = session.run(["/usr/bin/python3", os.path.join(HERE, "hostile_client.py"), str(stage.process.pid)])
    results = json.loads(done.stdout)["results"]
    for method in ("Poll", "Reply", "Refuse", "Tell"):
        if results[method] != "org.freedesktop.DBus.Error.AccessDenied":
            raise Fault(f"a stranger's {method} got {results[method]}")
    if results["Reply (wrong types)"] == "answered":
        raise Fault("a call of the wrong types was answered")
    # The stage goes on, and KWin with it.
    _, frame = stage.shot("frame")
    if frame.count(SHOWN) + frame.count(SHOWN_BLINK) < 1000 or not session.owns("org.kde.KWin"):
        raise Fault("the stage or KWin did not survive the stranger's calls")
    stage.send({"t": "leave"})
    stage.expect("gone")
    stage.wait()


def a_stage_takes_its_own_monitor_alone(session):
    """Two outputs side by side: the second one staged, the first untouched."""
    displays = session.listed("--displays")
    if len(displays) != 2 or displays[0]["id"] == displays[1]["id"] or displays[1]["x"] != 1280:
        raise Fault(f"--displays for two outputs: {displays}")
    session.window("Left", hex_of(SECRET), 400, 300, "--still")
    session.place("Left", 100, 100)
    session.window("Right", hex_of(SHOWN), 400, 300, "--still")
    session.place("Right", 1280 + 100, 100)
    stage = Stage(session, displays[1]["id"])
    stage.expect("ready")
    stage.send({"t": "stage", "pic": PIC})
    stage.expect("playing")
    # The picture is the second output's: Right at the top left once KWin
    # has placed and painted it, Left never.
    def second_outputs_picture():
        _, frame = stage.shot("frame")
        if frame.count(SECRET):
            raise Fault("the picture shows the first output")
        return frame.count(SHOWN, (50, 50 + 15, 200, 135)) >= 20000
    wait_until(second_outputs_picture, 5, "the second output's window in a frame shot")
    right = wait_until(lambda: (lambda shot: shot if max(shot.pixel(*DIMMED_POINT)) < 40 and
                                shot.count(SHOWN, PIC_BOX) > 20000 else None)(
        session.screenshot(displays[1]["name"])), 5, "the second output staged")
    left = session.screenshot(displays[0]["name"])
    if left.count(SECRET, (100, 130, 400, 270)) < 90000:
        raise Fault(f"the first output changed under the second one's stage")
    stage.send({"t": "leave"})
    stage.expect("gone")
    stage.wait()


STAGE_CHECKS = [
    desktop,
    listings_name_the_output_and_windows,
    stage_plays_at_the_picture_size,
    picture_and_dimming_in_kwins_screenshot,
    left_out_window_stays_out_while_it_moves,
    live_picture_follows_a_repainting_window,
    no_frames_while_what_shows_is_still,
    title_bars_show_in_the_picture,
    clicks_pass_through_or_not,
    screen_and_layers_shots,
    leave_takes_the_panel_away,
    a_still_picture_and_the_pointer_show_as_the_layers_say,
]
LIFETIME_CHECKS = [
    hidden_stage_shows_its_sign_alone,
    sigkill_takes_the_panel_away_at_once,
    parent_death_ends_the_program,
    strangers_are_refused,
]
# X11 sessions run the same script: their checks are the picture's, where
# X11 capture differs (title bars, KWin's own drawing), and the shots.
CHECKS = {"wayland": STAGE_CHECKS + LIFETIME_CHECKS, "x11": STAGE_CHECKS,
          "two-outputs": [a_stage_takes_its_own_monitor_alone]}

if __name__ == "__main__":
    if len(sys.argv) != 5 or sys.argv[1] not in CHECKS:
        sys.exit(__doc__)
    mode = sys.argv[1]
    tools = {"program": os.path.abspath(sys.argv[2]), "shot": os.path.abspath(sys.argv[3]),
             "click": os.path.abspath(sys.argv[4])}
    outputs = 2 if mode == "two-outputs" else 1
    kind = "x11" if mode == "x11" else "wayland"
    sys.exit(run_checks(lambda: KWinSession(kind, tools, outputs), CHECKS[mode]))
