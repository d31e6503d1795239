#!/usr/bin/python3
"""Makes the Debian package from a built tree, checks it with lintian (no
error may be reported), installs it into a scratch root against this
machine's package database, and runs what it installed: --version, the manual
page, and the README's parent example staging a private Xvfb.

    package_test.py BUILD_DIR VERSION SOURCE_DIR
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

import example_test
import manual_test

# What the package holds, below /usr; the licence travels as the copyright file.
EXPECTED_FILES = {
    "bin/wrenmoor-stage",
    "share/man/man1/wrenmoor-stage.1.gz",
    "share/doc/wrenmoor-stage/README.md",
    "share/doc/wrenmoor-stage/protocol.schema.json",
    "share/doc/wrenmoor-stage/copyright",
    "share/doc/wrenmoor-stage/changelog.gz",
    # KDE Plasma: the KWin script the program loads, and the entry that lets
    # KWin hand the program its screenshots.
    "share/wrenmoor-stage/kwin/main.qml",
    "share/wrenmoor-stage/kwin/logic.js",
    "share/wrenmoor-stage/kwin/about.js",
    "share/wrenmoor-stage/kwin/StageView.qml",
    "share/wrenmoor-stage/kwin/FrameShooter.qml",
    "share/wrenmoor-stage/kwin/Sign.qml",
    "share/applications/wrenmoor-stage.desktop",
}
# The GNOME Shell extension, one folder: its logic's files, its entry point and
# its metadata.
EXTENSION = "share/gnome-shell/extensions/wrenmoor-stage@wrenmoor.org"


def expected_files(source):
    logic = glob.glob(os.path.join(source, "companions", "gnome-shell", "src", "*.js"))
    names = [os.path.basename(path) for path in logic] + ["extension.js", "metadata.json"]
    return EXPECTED_FILES | {f"{EXTENSION}/{name}" for name in names}


# Libraries the program links: dpkg-shlibdeps must have found each.
EXPECTED_DEPENDS = ["libc6", "libcairo2", "libspng0", "libxcb1", "libxcb-composite0", "libxcb-damage0"]


class Fault(Exception):
    pass


def run(command, **options):
    options.setdefault("capture_output", True)
    options.setdefault("text", True)
    options.setdefault("timeout", 300)
    done = subprocess.run(command, **options)
    if done.returncode != 0:
        raise Fault(f"{' '.join(command)} ended with status {done.returncode}:\n{done.stdout}{done.stderr}")
    return done.stdout


def make_package(build, scratch):
    run(["cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-G", "DEB", "-B", scratch], cwd=build)
    packages = glob.glob(os.path.join(scratch, "*.deb"))
    if len(packages) != 1:
        raise Fault(f"cpack made {packages}, not one package")
    return packages[0]


def check_control(package, version, source):
    fields = dict(line.split(": ", 1) for line in run(["dpkg-deb", "-f", package]).splitlines() if ": " in line)
    if fields.get("Version") != version:
        raise Fault(f"the package's version is {fields.get('Version')}, not {version}")
    depends = [d.strip().split(" ")[0] for d in fields.get("Depends", "").split(",")]
    missing = [d for d in EXPECTED_DEPENDS if d not in depends]
    if missing:
        raise Fault(f"Depends lacks {missing}: {fields.get('Depends')}")
    files = {line.split()[-1].removeprefix("./usr/") for line in run(["dpkg-deb", "-c", package]).splitlines()
             if not line.startswith("d")}
    if files != expected_files(source):
        raise Fault(f"the package holds {sorted(files)}, not {sorted(expected_files(source))}")


def check_lintian(package):
    tags = subprocess.run(["lintian", "--fail-on", "error", "--display-info", package],
                          capture_output=True, text=True, timeout=600)
    print(tags.stdout + tags.stderr, end="")
    if tags.returncode != 0 or any(line.startswith("E:") for line in tags.stdout.splitlines()):
        raise Fault(f"lintian reports errors (status {tags.returncode})")


def install(package, root):
    """Installs into `root` with dpkg, judged against a copy of this machine's
    package database, so that the computed dependencies must be met here."""
    admin = os.path.join(root, "var", "lib", "dpkg")
    for folder in ("info", "updates", "triggers"):
        os.makedirs(os.path.join(admin, folder))
    shutil.copy("/var/lib/dpkg/status", admin)
    force = [] if os.geteuid() == 0 else ["--force-not-root"]
    run(["dpkg", "--root=" + root, *force, "--install", package])


def check_installed(root, version, source):
    program = os.path.join(root, "usr", "bin", "wrenmoor-stage")
    said = run([program, "--version"]).strip()
    if said != f"wrenmoor-stage {version}":
        raise Fault(f"the installed program says {said!r}")
    fault = manual_test.render(os.path.join(root, "usr", "share", "man", "man1", "wrenmoor-stage.1.gz"))
    if fault:
        raise Fault(fault)
    # KWin authorises the program its .desktop file names by the path the
    # program runs from, once installed; the script says the program's version.
    with open(os.path.join(root, "usr", "share", "applications", "wrenmoor-stage.desktop"), encoding="utf-8") as entry:
        lines = entry.read().splitlines()
    for wanted in ("Exec=/usr/bin/wrenmoor-stage", "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2"):
        if wanted not in lines:
            raise Fault(f"the .desktop file lacks {wanted}: {lines}")
    with open(os.path.join(root, "usr", "share", "wrenmoor-stage", "kwin", "about.js"), encoding="utf-8") as about:
        if f'var version = "{version}";' not in about.read():
            raise Fault("the KWin script does not carry the package's version")
    example = os.path.join(source, "docs", "examples", "stage_monitor.py")
    schema = os.path.join(root, "usr", "share", "doc", "wrenmoor-stage", "protocol.schema.json")
    if example_test.run_example(program, example, schema) != 0:
        raise Fault("the installed program did not stage the private Xvfb")


def main(build, version, source):
    with tempfile.TemporaryDirectory(prefix="wrenmoor-package-") as scratch:
        package = make_package(os.path.abspath(build), os.path.join(scratch, "out"))
        print("made", os.path.basename(package))
        check_control(package, version, os.path.abspath(source))
        check_lintian(package)
        root = os.path.join(scratch, "root")
        install(package, root)
        check_installed(root, version, os.path.abspath(source))
        print("installed into a scratch root and ran it")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    try:
        main(*sys.argv[1:])
    except Fault as fault:
        sys.exit(str(fault))
