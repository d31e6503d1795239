#!/usr/bin/python3
"""The demo's private desktop on GNOME Shell: starts a headless GNOME Shell on
Wayland (with Xwayland) as the tests' harness does, with the built extension
enabled, opens three windows (two Wayland ones, the second of which is left
out of the mirror, and an X11 one that glides to and fro, its corner
ticking), takes the screenshot before the stage, then runs the demo inside
that session and ends everything when it ends.

    demo_gnome.py EXTENSION_DIR SHOTS_DIR -- DEMO_COMMAND...
"""
import os
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "gnome"))
from gnome_session import GnomeSession, SessionError  # noqa: E402


def say(text):
    print(f"demo: {text}", file=sys.stderr, flush=True)


def glide(window, stop):
    """Moves `window` back and forth until `stop` is set."""
    x, step = 700, 8
    while not stop.wait(0.05):
        x += step
        if x > 760 or x < 560:
            step = -step
        window.send(f"move {x} 460")


def main():
    if len(sys.argv) < 5 or sys.argv[3] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    extension, shots, demo = sys.argv[1], sys.argv[2], sys.argv[4:]
    if not os.path.isdir(extension):
        say(f"the extension is not built at {extension}")
        return 1
    try:
        with GnomeSession(mode="wayland", xwayland=True, extensions=[extension]) as shell:
            say(f"started a private GNOME Shell (Wayland display {shell.env['WAYLAND_DISPLAY']})")
            shell.close_overview()
            windows = [
                shell.open_window("demo window 1", "#e63946", 420, 260, tick_ms=1000),
                shell.open_window("demo window 2", "#f4a261", 340, 360),
                shell.open_window("demo window 3", "#2a9d8f", 480, 220, x11=True, tick_ms=250),
            ]
            for window in windows:
                window.wait_line(lambda line: line == "ready", 20, f"{window.title} to show")
            stop = threading.Event()
            mover = threading.Thread(target=glide, args=(windows[2], stop), daemon=True)
            mover.start()
            shell.screenshot().save_png(os.path.join(shots, "before.png"))
            # The demo runs as this user, a client of the session's bus.
            env = dict(shell.env)
            env.update(PATH=os.environ.get("PATH", "/usr/bin:/bin"), HOME=os.environ.get("HOME", "/"),
                       WRENMOOR_DEMO_INSIDE="gnome", DEMO_EXCLUDE_TITLE="demo window 2", DEMO_SHOTS=shots)
            env.pop("XDG_RUNTIME_DIR", None)
            status = subprocess.run(demo, env=env).returncode
            stop.set()
            mover.join()
            for window in windows:
                window.close()
            return status
    except SessionError as e:
        say(f"GNOME Shell did not start: {e}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
