#!/usr/bin/python3
"""What a stage costs KWin 5.27: its CPU time, and the program's, per frame,
beside KWin alone and KWin magnifying the screen with its own zoom effect.

A private headless KWin (kwin_wayland --virtual, 1280x800; with --x11 also
kwin_x11 on Xvfb, whose X server's time is counted with KWin's: it takes
KWin's frames from software GL) as the KWin tests start it, with a backdrop
window over the whole output and one scene on it:
  still  a window that never repaints,
  small  a window with a 96x96 area that changes at each frame,
  large  a 1200x700 window that repaints all of itself at each frame,
  secret the large scene with its window left out of the picture.
Cases, each in every scene:
  alone  KWin and the scene,
  zoom   KWin's zoom effect loaded, zoomed in twice (1.25 a step), drawing a
         live magnified view of the screen inside KWin,
  half   the built program staging the output as its parent would ("stage"
         with "pic" a centred rectangle of half the output's width and height),
  full   the same with "pic" the whole output.
A stage is measured once it settled (its animation over). CPU is the time on a
CPU of every thread (the scheduler's counts in /proc; llvmpipe draws in
KWin's threads); the program's is added in the stage cases. Frames are the scene
window's frames: it draws at each tick of its frame clock, which KWin paces
(one tick a repaint of the output on Wayland). A still scene has no frames:
its cost is given per second. The cases take turns within each round; each
figure is the median of the rounds, each ratio that of the medians to KWin
alone in the same scene.

    kwin_cost.py BUILD_DIR [--against OTHER_BUILD_DIR] [--x11] [--seconds S] [--rounds N]
                 [--scenes a,b] [--cases a,b]

--against: the stage cases again with another build's program (and its
script), named "half-", "full-", in the same rounds, for a change measured
before and after under the same load.

Run as root: KWin and the program run as WRENMOOR_TEST_USER, as in the tests.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "kwin"))
from kwin_session import KWinSession, Skip, Stage, wait_until  # noqa: E402

WIDTH, HEIGHT = 1280, 800
SCENES = {
    # name: (x, y, window width, height, area width, height, still, left out)
    "still": (100, 100, 400, 300, 96, 96, True, False),
    "small": (100, 100, 400, 300, 96, 96, False, False),
    "large": (40, 50, 1200, 700, 1200, 700, False, False),
    "secret": (40, 50, 1200, 700, 1200, 700, False, True),
}
CASES = ["alone", "zoom", "half", "full"]
PICTURES = {
    "half": {"x": WIDTH // 4, "y": HEIGHT // 4, "width": WIDTH // 2, "height": HEIGHT // 2},
    "full": {"x": 0, "y": 0, "width": WIDTH, "height": HEIGHT},
}
ZOOM = 1.25 * 1.25
SETTLE = 1.5


def cpu_seconds(pid):
    """Time on a CPU of every thread of `pid`, from the scheduler's nanosecond
    counts (a still desktop costs less than /proc/PID/stat's ticks show)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass  # a thread that ended meanwhile
    return total / 1e9


def frames_drawn(path):
    try:
        with open(path) as f:
            return int(f.read().strip() or 0)
    except (OSError, ValueError):
        return 0


class Bench:
    def __init__(self, build, other, mode, seconds):
        tools = {"program": os.path.join(build, "wrenmoor-stage"),
                 "shot": os.path.join(build, "tests", "kwin", "wrenmoor_kwin_shot"),
                 "click": os.path.join(build, "tests", "kwin", "wrenmoor_kwin_click")}
        self.programs = {"": tools["program"], "-": os.path.join(other, "wrenmoor-stage") if other else None}
        self.session = KWinSession(mode, tools, 1, (WIDTH, HEIGHT))
        self.mode = mode
        self.seconds = seconds
        self.display = self.session.listed("--displays")[0]["id"]
        self.session.window("Backdrop", "#3060c0", WIDTH, HEIGHT, "--still")
        self.session.place("Backdrop", 0, 0, WIDTH, HEIGHT)
        # The zoom effect starts at the zoom kwinrc saves for it.
        config = os.path.join(self.session.home, ".config")
        os.makedirs(config, exist_ok=True)
        if self.session.user:
            os.chown(config, self.session.user.pw_uid, self.session.user.pw_gid)
        self.session.write(os.path.join(config, "kwinrc"), f"[Effect-zoom]\nInitialZoom={ZOOM}\n")
        self.servers = [self.session.kwin.pid] + ([self.session.xvfb.pid] if mode == "x11" else [])

    def open_scene(self, scene):
        x, y, width, height, area_width, area_height, still, left_out = SCENES[scene]
        self.counter = os.path.join(self.session.logs, f"frames-{scene}")
        backend = {"GDK_BACKEND": "wayland" if self.mode == "wayland" else "x11", "NO_AT_BRIDGE": "1",
                   "GIO_USE_VFS": "local", "GSETTINGS_BACKEND": "memory"}
        argv = ["/usr/bin/python3", os.path.join(HERE, "support", "busy_window.py"), scene.capitalize(), str(width),
                str(height), str(area_width), str(area_height), self.counter] + (["--still"] if still else [])
        self.window = self.session.spawn(argv, f"window-{scene}", backend)
        wait_until(lambda: any(w["title"] == scene.capitalize() for w in self.session.listed("--windows")), 15,
                   f"the {scene} window listed")
        self.session.place(scene.capitalize(), x, y)
        listed = [w["wid"] for w in self.session.listed("--windows") if w["title"] == scene.capitalize()]
        self.excluded = listed if left_out else []
        time.sleep(0.5)

    def close_scene(self):
        self.window.terminate()
        self.window.wait(timeout=5)
        self.session.processes.remove(self.window)
        time.sleep(0.3)

    def effects(self, method, name):
        done = self.session.run(["gdbus", "call", "-e", "-d", "org.kde.KWin", "-o", "/Effects", "-m",
                                 f"org.kde.kwin.Effects.{method}", name])
        return done.stdout

    def measure(self, extra_pid=None):
        pids = self.servers + ([extra_pid] if extra_pid else [])
        before = [cpu_seconds(pid) for pid in pids]
        frames_before, began = frames_drawn(self.counter), time.monotonic()
        time.sleep(self.seconds)
        elapsed = time.monotonic() - began
        frames = frames_drawn(self.counter) - frames_before
        spent = [cpu_seconds(pid) - b for pid, b in zip(pids, before)]
        servers = sum(spent[:len(self.servers)])
        program = spent[len(self.servers)] if extra_pid else 0.0
        return {"cpu": (servers + program) / elapsed, "program": program / elapsed, "fps": frames / elapsed,
                "ms_frame": (servers + program) * 1000 / frames if frames else None}

    def case(self, case):
        if case == "alone":
            time.sleep(SETTLE)
            return self.measure()
        if case == "zoom":
            if "true" not in self.effects("loadEffect", "zoom") and "true" not in self.effects("isEffectLoaded",
                                                                                                 "zoom"):
                raise RuntimeError("KWin did not load its zoom effect")
            try:
                time.sleep(SETTLE)
                return self.measure()
            finally:
                self.effects("unloadEffect", "zoom")
        picture = PICTURES[case.rstrip("-")]
        stage = Stage(self.session, self.display, program=self.programs["-" if case.endswith("-") else ""])
        try:
            stage.expect("ready")
            stage.send({"t": "stage", "pic": picture, "exclude": self.excluded})
            stage.expect("playing")
            time.sleep(SETTLE)
            return self.measure(stage.process.pid)
        finally:
            stage.send({"t": "leave", "now": True})
            stage.expect("gone")
            stage.wait()
            self.session.processes.remove(stage.process)
            time.sleep(0.3)

    def stop(self):
        self.session.stop()


def report(mode, results, seconds, rounds):
    print(f"\nKWin 5.27 {mode} (1280x800, llvmpipe): medians of {rounds} rounds of {seconds:g} s; "
          "CPU in ms per second of wall time and per frame of the scene window" +
          ("; KWin's with Xvfb's" if mode == "x11" else ""))
    print(f"{'scene':6} {'case':6} {'CPU ms/s':>9} {'program':>8} {'frames/s':>9} {'ms/frame':>9} {'ratio':>6}")
    for scene, cases in results.items():
        base = None
        for case, runs in cases.items():
            cpu = statistics.median(r["cpu"] for r in runs) * 1000
            program = statistics.median(r["program"] for r in runs) * 1000
            fps = statistics.median(r["fps"] for r in runs)
            per_frame = [r["ms_frame"] for r in runs if r["ms_frame"] is not None]
            ms_frame = statistics.median(per_frame) if len(per_frame) == len(runs) else None
            figure = ms_frame if ms_frame is not None else cpu
            if case == "alone":
                base = figure
            ratio = f"{figure / base:6.2f}" if base else "     -"
            shown = f"{ms_frame:9.2f}" if ms_frame is not None else "        -"
            print(f"{scene:6} {case:6} {cpu:9.1f} {program:8.1f} {fps:9.1f} {shown} {ratio}")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--against", help="another build whose program's stage cases run beside")
    parser.add_argument("--x11", action="store_true", help="also kwin_x11 on Xvfb")
    parser.add_argument("--seconds", type=float, default=4)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--scenes", default=",".join(SCENES))
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--json", help="also write every measurement to this file")
    options = parser.parse_args()
    scenes = options.scenes.split(",")
    cases = options.cases.split(",")
    if options.against:
        cases += [case + "-" for case in cases if case in PICTURES]
    everything = {}
    for mode in ["wayland"] + (["x11"] if options.x11 else []):
        try:
            bench = Bench(os.path.abspath(options.build), options.against and os.path.abspath(options.against), mode,
                          options.seconds)
        except Skip as why:
            print(f"{mode}: skipped: {why}")
            continue
        results = {}
        try:
            for scene in scenes:
                bench.open_scene(scene)
                results[scene] = {case: [] for case in cases}
                for round_ in range(options.rounds):
                    # Each round begins with another case.
                    turn = round_ % len(cases)
                    for case in cases[turn:] + cases[:turn]:
                        results[scene][case].append(bench.case(case))
                bench.close_scene()
        finally:
            bench.stop()
        report(mode, results, options.seconds, options.rounds)
        everything[mode] = results
    if options.json:
        with open(options.json, "w") as f:
            json.dump(everything, f, indent=1)


if __name__ == "__main__":
    main()
