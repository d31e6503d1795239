#!/usr/bin/python3
"""What a stage costs GNOME Shell, set beside the shell alone and the shell's
own magnifier (which draws a live zoomed view of the same scene with clones
too), in one private headless shell (Wayland, llvmpipe, one 1280x800 monitor).

Scenes: a still desktop (a window that does not change); a 96x96 area of a
window changing at the display's rate; a 1200x700 window repainted whole at
that rate. The window repaints from GTK's frame clock, once for each frame the
shell shows it (so at 60 Hz while the shell keeps up).

Cases: the shell alone; with its magnifier (mag-factor 2, full screen); with
the built program staging the monitor as a parent runs it ("stage" with the
picture in a centred rectangle half the monitor's width and height, and with
the picture filling the monitor), measured once the stage is at rest.

What is counted: CPU time (user and system, from /proc) of the shell and of
the program, and of the session's bus daemon apart; frames are the shell's
own repaints, counted by a small extension this script installs beside the
stage's (one 'after-paint' of global.stage is one repaint of the monitor),
which also finishes each repaint's drawing as a display would: without that,
llvmpipe in a headless shell drops whatever nothing reads (a picture filling
the monitor then cost next to nothing, as no frame was really drawn).
A still scene is reported per second (it repaints next to never); the others
per repaint. Each case runs in several rounds, in a different order each
round; medians are printed, and the ratio of each case to the shell alone.

    gnome_cost.py [BUILD_DIR] [--seconds S] [--rounds N] [--cases a,b,..]

BUILD_DIR holds wrenmoor-stage and companions/gnome-shell/ (default build/).
"""
import argparse
import contextlib
import json
import os
import queue
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# ---- the window: run as `gnome_cost.py --window W H` inside the session ----


def window_main(width, height):
    import gi
    gi.require_version("Gtk", "3.0")
    from gi.repository import GLib, Gtk

    class Busy:
        """Modes: still, small (a 96x96 square changes each frame), large
        (the whole window changes each frame)."""

        def __init__(self):
            self.mode, self.ticks, self.tick_id = "still", 0, 0
            self.window = Gtk.Window(title="Busy")
            self.window.set_default_size(width, height)
            self.area = Gtk.DrawingArea()
            self.area.connect("draw", self.draw)
            self.window.add(self.area)
            self.window.connect("destroy", Gtk.main_quit)
            self.window.connect("map-event", lambda *a: GLib.timeout_add(300, self.ready))
            self.window.show_all()

        def ready(self):
            print("ready", flush=True)
            return False

        def draw(self, widget, cr):
            shade = (self.ticks % 64) / 64
            if self.mode == "large":
                cr.set_source_rgb(0.2 + 0.6 * shade, 0.3, 0.5)
            else:
                cr.set_source_rgb(0.2, 0.3, 0.5)
            cr.paint()
            if self.mode == "small":
                cr.set_source_rgb(shade, shade, shade)
                cr.rectangle(0, 0, 96, 96)
                cr.fill()
            return False

        def tick(self, widget, clock):
            self.ticks += 1
            if self.mode == "small":
                widget.queue_draw_area(0, 0, 96, 96)
            else:
                widget.queue_draw()
            return GLib.SOURCE_CONTINUE

        def command(self, line):
            words = line.split()
            if words and words[0] == "mode":
                self.mode = words[1]
                if self.tick_id:
                    self.area.remove_tick_callback(self.tick_id)
                    self.tick_id = 0
                if self.mode != "still":
                    self.tick_id = self.area.add_tick_callback(self.tick)
                self.area.queue_draw()
            elif words and words[0] == "ticks":
                print(f"ticks {self.ticks}", flush=True)
            elif words and words[0] == "quit":
                Gtk.main_quit()
            return False

    busy = Busy()

    def read():
        for line in sys.stdin:
            GLib.idle_add(busy.command, line.strip())
        GLib.idle_add(Gtk.main_quit)

    threading.Thread(target=read, daemon=True).start()
    Gtk.main()


# ---- the frame counter: a tiny extension of the bench's own ----------------

COUNTER_UUID = "wrenmoor-bench-frames@wrenmoor.org"
COUNTER_XML = ('<node><interface name="org.wrenmoor.BenchFrames1"><method name="Count">'
               '<arg type="t" direction="out"/></method></interface></node>')
COUNTER_BODY = """
class Counter {
    enable() {
        this._frames = 0;
        // Nothing shows a headless shell's frames, and llvmpipe leaves a
        // frame's drawing undone until something needs its pixels: finish
        // each repaint, as the swap to a display would.
        this._id = global.stage.connect('after-paint', (stage, view) => {
            view?.get_framebuffer()?.finish();
            this._frames++;
        });
        this._object = Gio.DBusExportedObject.wrapJSObject('%s', this);
        this._object.export(Gio.DBus.session, '/org/wrenmoor/BenchFrames');
    }

    Count() {
        return this._frames;
    }

    disable() {
        this._object.unexport();
        global.stage.disconnect(this._id);
    }
}
""" % COUNTER_XML


def write_counter(folder):
    version = subprocess.run(["gnome-shell", "--version"], capture_output=True, text=True).stdout
    major = int(version.split()[-1].split(".")[0])
    path = os.path.join(folder, COUNTER_UUID)
    os.makedirs(path)
    with open(os.path.join(path, "metadata.json"), "w") as f:
        json.dump({"uuid": COUNTER_UUID, "name": "Frame counter", "description": "Counts the shell's repaints",
                   "shell-version": [str(major)]}, f)
    with open(os.path.join(path, "extension.js"), "w") as f:
        if major >= 45:
            f.write("import Gio from 'gi://Gio';\nimport {Extension} from "
                    "'resource:///org/gnome/shell/extensions/extension.js';\n" + COUNTER_BODY +
                    "export default class extends Extension {\n"
                    "    enable() { this._c = new Counter(); this._c.enable(); }\n"
                    "    disable() { this._c.disable(); this._c = null; }\n}\n")
        else:
            f.write("const {Gio} = imports.gi;\n" + COUNTER_BODY + "function init() { return new Counter(); }\n")
    return path


# ---- processes in the session -------------------------------------------------


class Lines:
    """A child's stdout as lines, read on a thread."""

    def __init__(self, process):
        self.process = process
        self.queue = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.queue.put(line.strip())
        self.queue.put(None)

    def expect(self, predicate, seconds, what):
        end = time.monotonic() + seconds
        while True:
            try:
                line = self.queue.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                raise RuntimeError(f"no {what} within {seconds} s") from None
            if line is None:
                raise RuntimeError(f"the process ended while waiting for {what}")
            if predicate(line):
                return line

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()


def cpu_seconds(pid):
    """User and system time of a process, its ended threads included."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Bench:
    def __init__(self, shell, program, log_dir, seconds):
        self.shell, self.program, self.log_dir, self.seconds = shell, program, log_dir, seconds
        self.bus_pid = next(p.pid for p in shell._processes if "dbus-daemon" in p.args[0])
        # A window nearly as large as the work area would be maximized.
        self.gsettings("org.gnome.mutter", "auto-maximize", "false")
        window = shell.spawn([sys.executable, os.path.abspath(__file__), "--window", "1200", "700"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=open(os.path.join(log_dir, "window.log"), "a"), text=True, bufsize=1)
        self.window = Lines(window)
        self.window.expect(lambda line: line == "ready", 20, "the window")
        listing = subprocess.run([program, "--displays"], env=self._program_env(), capture_output=True,
                                 text=True, timeout=20, user=shell.uid, group=shell.gid)
        if listing.returncode != 0:
            raise RuntimeError(f"--displays failed: {listing.stderr}")
        self.display = json.loads(listing.stdout.splitlines()[0])
        self.stage = None

    def _program_env(self):
        env = dict(self.shell.env)
        env["GDK_BACKEND"] = "wayland"
        return env

    def frames(self):
        return self.shell.call("org.gnome.Shell", "/org/wrenmoor/BenchFrames", "org.wrenmoor.BenchFrames1", "Count",
                               None, "(t)")[0]

    def ticks(self):
        self.window.send("ticks")
        return int(self.window.expect(lambda line: line.startswith("ticks "), 5, "ticks").split()[1])

    def mode(self, mode):
        self.window.send(f"mode {mode}")
        time.sleep(0.7)

    def gsettings(self, schema, key, value):
        process = self.shell.spawn(["gsettings", "set", schema, key, value])
        process.wait(timeout=20)

    def magnifier(self, on):
        if on:
            self.gsettings("org.gnome.desktop.a11y.magnifier", "mag-factor", "2.0")
        self.gsettings("org.gnome.desktop.a11y.applications", "screen-magnifier-enabled", "true" if on else "false")
        time.sleep(1.5)

    def start_stage(self, pic):
        process = self.shell.spawn([self.program, str(self.display["id"]), str(os.getpid())],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=open(os.path.join(self.log_dir, "program.log"), "a"), text=True, bufsize=1)
        self.stage = Lines(process)
        self.stage.expect(lambda line: json.loads(line)["e"] == "ready", 20, '"ready"')
        self.stage.send(json.dumps({"t": "stage", "pic": pic}))
        self.stage.expect(lambda line: json.loads(line)["e"] == "playing", 20, '"playing"')
        # The move into the rectangle and the fade take well under a second.
        time.sleep(1.5)

    def end_stage(self):
        self.stage.send(json.dumps({"t": "leave"}))
        self.stage.expect(lambda line: json.loads(line)["e"] == "gone", 20, '"gone"')
        self.stage.process.wait(timeout=10)
        self.stage = None
        time.sleep(0.5)

    def measure(self, scene):
        if scene == "still":
            # The top bar's clock repaints on the minute.
            while time.localtime().tm_sec >= 60 - self.seconds - 2:
                time.sleep(0.2)
        pids = {"shell": self.shell.shell.pid, "bus": self.bus_pid}
        if self.stage:
            pids["program"] = self.stage.process.pid
        before = {name: cpu_seconds(pid) for name, pid in pids.items()}
        frames, ticks, start = self.frames(), self.ticks(), time.monotonic()
        time.sleep(self.seconds)
        after = {name: cpu_seconds(pid) for name, pid in pids.items()}
        frames, ticks, elapsed = self.frames() - frames, self.ticks() - ticks, time.monotonic() - start
        used = {name: after[name] - before[name] for name in pids}
        used.setdefault("program", 0.0)
        return {"elapsed": elapsed, "frames": frames, "ticks": ticks, **used}


def half(display):
    w, h = display["width"], display["height"]
    return {"x": w / 4, "y": h / 4, "width": w / 2, "height": h / 2}


def full(display):
    return {"x": 0, "y": 0, "width": display["width"], "height": display["height"]}


CASES = {
    "alone": (lambda b: None, lambda b: None),
    "magnifier": (lambda b: b.magnifier(True), lambda b: b.magnifier(False)),
    "stage half": (lambda b: b.start_stage(half(b.display)), lambda b: b.end_stage()),
    "stage full": (lambda b: b.start_stage(full(b.display)), lambda b: b.end_stage()),
}
SCENES = ["still", "small", "large"]


def summary(runs, scene):
    """Medians over the rounds: per second for a still scene, per repaint otherwise."""
    def median(key):
        return statistics.median(r[key] for r in runs)

    fps = statistics.median(r["frames"] / r["elapsed"] for r in runs)
    client = statistics.median(r["ticks"] / r["elapsed"] for r in runs)
    if scene == "still":
        per = [1000 / r["elapsed"] for r in runs]
    else:
        per = [1000 / max(1, r["frames"]) for r in runs]
    cost = {key: statistics.median(r[key] * p for r, p in zip(runs, per)) for key in ("shell", "program", "bus")}
    total = statistics.median((r["shell"] + r["program"]) * p for r, p in zip(runs, per))
    return {"fps": fps, "client": client, "frames": median("frames"), "total": total, **cost}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--seconds", type=float, default=4)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--window", nargs=2, type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.window:
        window_main(*args.window)
        return
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "gnome"))
    from gnome_session import GnomeSession, require_gnome_shell

    require_gnome_shell()
    build = os.path.abspath(args.build)
    program = os.path.join(build, "wrenmoor-stage")
    extension = os.path.join(build, "companions", "gnome-shell", "wrenmoor-stage@wrenmoor.org")
    cases = args.cases.split(",")
    results = {(case, scene): [] for case in cases for scene in SCENES}
    scratch = tempfile.mkdtemp(prefix="gnome-cost-")
    os.chmod(scratch, 0o755)
    try:
        counter = write_counter(scratch)
        with GnomeSession(extensions=[extension, counter]) as shell:
            bench = Bench(shell, program, shell.dir, args.seconds)
            for round_ in range(args.rounds):
                order = cases[round_ % len(cases):] + cases[:round_ % len(cases)]
                for case in order:
                    setup, teardown = CASES[case]
                    bench.mode("still")
                    setup(bench)
                    try:
                        for scene in SCENES:
                            bench.mode(scene)
                            results[(case, scene)].append(bench.measure(scene))
                    finally:
                        teardown(bench)
                print(f"round {round_ + 1} of {args.rounds} done", file=sys.stderr, flush=True)
            with contextlib.suppress(Exception):
                bench.window.send("quit")
                bench.window.process.wait(timeout=5)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    print(f"{args.rounds} rounds of {args.seconds:g} s; medians. CPU of the shell and the program "
          "(the bus daemon apart); still: ms a second, else ms a repaint of the shell")
    print(f"{'scene':6} {'case':11} {'repaints/s':>10} {'client/s':>8} {'shell':>7} {'program':>7} {'bus':>6} "
          f"{'total':>7} {'x alone':>7}")
    for scene in SCENES:
        base = summary(results[("alone", scene)], scene)["total"] if "alone" in cases else None
        for case in cases:
            s = summary(results[(case, scene)], scene)
            ratio = f"{s['total'] / base:7.2f}" if base else "      -"
            unit = " ms/s" if scene == "still" else ""
            print(f"{scene:6} {case:11} {s['fps']:10.1f} {s['client']:8.1f} {s['shell']:7.2f} {s['program']:7.2f} "
                  f"{s['bus']:6.2f} {s['total']:7.2f} {ratio}{unit}")


if __name__ == "__main__":
    main()
