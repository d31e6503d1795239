#!/usr/bin/python3
"""The program on a real Xwayland: a headless sway with Xwayland forced on, run
as an unprivileged user (nobody when this runs as root), whose Xwayland accepts
that user's clients alone. A capture is refused with "start:-6" and a line on
stderr; --fake still stages and leaves. Skips (status 77), saying why, only
where sway or Xwayland is missing or cannot start.

    xwayland_test.py PROGRAM
"""
import json
import os
import pwd
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77


def parent(program, *flags):
    """Run as the unprivileged user: starts the program as its parent would,
    stages the first output, leaves once it plays, and prints what happened as
    one JSON object."""
    listing = subprocess.run(["xrandr", "--verbose"], capture_output=True, text=True, timeout=20).stdout
    output = int(re.search(r"Identifier:\s*(0x[0-9a-f]+)", listing)[1], 16)
    with tempfile.TemporaryFile(mode="w+") as stderr:
        stage = subprocess.Popen([program, str(output), str(os.getpid()), *flags], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=stderr, text=True)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(line) for line in stage.stdout] + [lines.put(None)],
                         daemon=True).start()

        def send(command):
            stage.stdin.write(json.dumps(command) + "\n")
            stage.stdin.flush()

        events = []
        send({"t": "stage", "pic": {"x": 100, "y": 100, "width": 400, "height": 300}})
        deadline = time.monotonic() + 20
        while True:
            try:
                line = lines.get(timeout=max(0, deadline - time.monotonic()))
            except queue.Empty:
                stage.kill()
                events.append("(no further event within 20 s)")
                break
            if line is None:
                break
            events.append(json.loads(line))
            if events[-1]["e"] == "playing":
                send({"t": "leave"})
        status = stage.wait(timeout=10)
        stderr.seek(0)
        print(json.dumps({"output": output, "events": events, "status": status, "stderr": stderr.read()}))


class Skip(Exception):
    pass


class Sway:
    """A headless sway, with Xwayland forced on, as `user` (None: as this process)."""

    def __init__(self, scratch, user):
        self.user = user
        self.run_dir = os.path.join(scratch, "run")
        os.mkdir(self.run_dir, 0o700)
        if user:
            os.chown(self.run_dir, user.pw_uid, user.pw_gid)
        config = os.path.join(scratch, "sway.conf")
        display_file = os.path.join(self.run_dir, "display")
        with open(config, "w", encoding="utf-8") as text:
            text.write(f"xwayland force\nexec sh -c 'echo \"$DISPLAY\" > {display_file}'\n")
        os.chmod(config, 0o644)
        self.log = open(os.path.join(scratch, "sway.log"), "w+", encoding="utf-8")
        env = {"WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}
        self.process = subprocess.Popen(self.as_user(["sway", "-c", config], env), stdout=self.log,
                                        stderr=subprocess.STDOUT)
        try:
            self.display = self._await_display(display_file)
        except Skip:
            self.stop()
            raise

    def as_user(self, command, extra=None):
        """`command` run as the user, in an environment of the user's own."""
        env = {"HOME": self.run_dir, "XDG_RUNTIME_DIR": self.run_dir, "PATH": "/usr/bin:/bin", **(extra or {})}
        if getattr(self, "display", None):
            env["DISPLAY"] = self.display
        prefix = []
        if self.user:
            prefix = ["setpriv", f"--reuid={self.user.pw_uid}", f"--regid={self.user.pw_gid}", "--clear-groups"]
        return [*prefix, "env", "-i", *(f"{k}={v}" for k, v in env.items()), *command]

    def _await_display(self, display_file):
        deadline = time.monotonic() + 20
        display = ""
        while time.monotonic() < deadline and self.process.poll() is None:
            if os.path.exists(display_file):
                with open(display_file, encoding="utf-8") as text:
                    display = text.read().strip()
            if display:
                probe = subprocess.run(self.as_user(["xdpyinfo", "-display", display]), capture_output=True)
                if probe.returncode == 0:
                    return display
            time.sleep(0.1)
        self.log.seek(0)
        raise Skip("sway with Xwayland did not start:\n" + self.log.read()[-2000:])

    def stop(self):
        # Xwayland is sway's child; it is ended by its own pid should it outlive sway.
        children = []
        try:
            with open(f"/proc/{self.process.pid}/task/{self.process.pid}/children", encoding="utf-8") as text:
                children = [int(pid) for pid in text.read().split()]
        except OSError:
            pass
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        for pid in children:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.log.close()


def stage_under(sway, program, script, *flags):
    done = subprocess.run(sway.as_user(["/usr/bin/python3", script, "--parent", program, *flags]),
                          capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"the parent failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    return json.loads(done.stdout)


def check(result, events, status, stderr_says=None):
    print(json.dumps(result))
    faults = []
    if [e if isinstance(e, str) else {k: v for k, v in e.items() if k in ("e", "why")} for e in result["events"]] \
            != events:
        faults.append(f"events {result['events']}, not {events}")
    if result["status"] != status:
        faults.append(f"status {result['status']}, not {status}")
    if stderr_says and stderr_says not in result["stderr"]:
        faults.append(f"stderr lacks {stderr_says!r}: {result['stderr']!r}")
    return faults


def main(program):
    for needed in ("sway", "Xwayland", "xdpyinfo", "xrandr"):
        if not shutil.which(needed):
            print(f"skipped: {needed} is not installed")
            return SKIP
    user = pwd.getpwnam("nobody") if os.geteuid() == 0 else None
    with tempfile.TemporaryDirectory(prefix="wrenmoor-xwayland-") as scratch:
        # Where the user can read them: the program and this script.
        os.chmod(scratch, 0o755)
        program_copy = os.path.join(scratch, "wrenmoor-stage")
        script_copy = os.path.join(scratch, "xwayland_test.py")
        shutil.copy(program, program_copy)
        shutil.copy(__file__, script_copy)
        os.chmod(program_copy, 0o755)
        os.chmod(script_copy, 0o644)
        try:
            sway = Sway(scratch, user)
        except Skip as why:
            print(f"skipped: {why}")
            return SKIP
        try:
            print(f"sway runs Xwayland on {sway.display} as {user.pw_name if user else 'this user'}")
            faults = check(stage_under(sway, program_copy, script_copy),
                           [{"e": "ready"}, {"e": "failed", "why": "start:-6"}], 3,
                           "the X server is Xwayland, and Wayland windows cannot be seen from X")
            faults += check(stage_under(sway, program_copy, script_copy, "--fake"),
                            [{"e": "ready"}, {"e": "playing"}, {"e": "gone"}], 0)
        finally:
            sway.stop()
    for fault in faults:
        print("FAULT:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "--parent":
        parent(sys.argv[2], *sys.argv[3:])
    elif len(sys.argv) == 2:
        sys.exit(main(os.path.abspath(sys.argv[1])))
    else:
        sys.exit(__doc__)
