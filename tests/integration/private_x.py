"""A private Xvfb for the integration tests, on a display number of its own
choosing (-displayfd), so that tests can run side by side."""
import contextlib
import os
import select
import subprocess
import tempfile


@contextlib.contextmanager
def xvfb(geometry="1280x800x24", seconds=15):
    """Starts Xvfb and gives its display name (":N") once it listens; ends it
    when the block ends. Raises RuntimeError, with the server's messages, when
    it does not start within `seconds`."""
    read_end, write_end = os.pipe()
    with tempfile.TemporaryFile() as messages:
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", geometry, "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_end], stdout=messages, stderr=messages)
        os.close(write_end)
        try:
            number = b""
            while not number.endswith(b"\n"):
                if not select.select([read_end], [], [], seconds)[0]:
                    break
                piece = os.read(read_end, 16)
                if not piece:
                    break
                number += piece
            if not number.endswith(b"\n"):
                messages.seek(0)
                raise RuntimeError("Xvfb did not start: " + messages.read().decode(errors="replace"))
            yield ":" + number.decode().strip()
        finally:
            os.close(read_end)
            server.terminate()
            try:
                server.wait(timeout=5)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
