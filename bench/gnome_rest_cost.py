#!/usr/bin/python3
"""What a stage costs GNOME Shell: the shell's CPU time (user and system, from
/proc) over a few seconds while a window repaints a 64x64 square every 16 ms,
with no stage, with a stage whose last Present is still moving (the shell
paints the real scene under the dimming and the clones again in the
picture), and with the same stage at rest (the real scene not painted). Each
case is run several times; medians and the ratios to no stage are printed.
Headless GNOME Shell on Wayland, software GL (every frame a full redraw).

    gnome_rest_cost.py EXTENSION_DIR [SECONDS] [ROUNDS]
"""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gnome"))
from gnome_session import GnomeSession  # noqa: E402
from stage_client import StageClient  # noqa: E402


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(shell, client, seconds):
    start_cpu, start = cpu_seconds(shell.shell.pid), time.monotonic()
    frames_before = client.count("Frame")
    client.pump(seconds)
    elapsed = time.monotonic() - start
    return (cpu_seconds(shell.shell.pid) - start_cpu) / elapsed * 100, (client.count("Frame") - frames_before) / elapsed


def main():
    extension = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 4
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    results = {"no stage": [], "stage moving": [], "stage at rest": []}
    with GnomeSession(extensions=[extension]) as shell:
        window = shell.open_window("Busy", "#c00000", 1200, 700, tick_ms=16)
        client = StageClient(shell.connect())
        client.pump(1)
        for _ in range(rounds):
            results["no stage"].append(measure(shell, client, seconds))
            client.create("Meta-0")
            client.set_visible(True)
            client.start_mirror()
            client.present(night=0.99, picture=(320, 200, 640, 400), opacity=1.0, settled=False)
            client.pump(0.5)
            results["stage moving"].append(measure(shell, client, seconds))
            client.present(night=1.0, picture=(320, 200, 640, 400), opacity=1.0, settled=True)
            client.pump(0.5)
            results["stage at rest"].append(measure(shell, client, seconds))
            client.end()
            client.pump(0.5)
        window.close()
    base = statistics.median(cpu for cpu, _ in results["no stage"])
    for case, runs in results.items():
        cpu = statistics.median(c for c, _ in runs)
        frames = statistics.median(f for _, f in runs)
        print(f"{case:14}  shell CPU {cpu:6.1f} % of a core  ({cpu / base:4.2f}x no stage)  Frames {frames:5.1f}/s")


if __name__ == "__main__":
    main()
