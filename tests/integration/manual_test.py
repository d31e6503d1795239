#!/usr/bin/python3
"""Renders a manual page as man(1) shows it and fails on any warning groff or
man gives, or when the page lacks its sections.

    manual_test.py PAGE    (the page, plain or gzip-compressed)
"""
import os
import subprocess
import sys

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "ARGUMENTS", "COMMANDS", "EVENTS", "EXIT STATUS",
            "FAILURE REASONS", "CAPTURE ERROR CODES", "ENVIRONMENT", "FILES", "EXAMPLES"]


def render(page):
    """Nothing when the page renders cleanly with every section; else what is wrong."""
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
    run = subprocess.run(["man", "--warnings", "-l", page], env=env, capture_output=True, text=True, timeout=60)
    if run.returncode != 0 or run.stderr:
        return f"man -l {page} ended with status {run.returncode}:\n{run.stderr}"
    headings = {line.strip() for line in run.stdout.splitlines() if line[:1].isupper()}
    missing = [s for s in SECTIONS if s not in headings]
    if missing:
        return f"{page} lacks the sections {', '.join(missing)}"
    return None


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    fault = render(sys.argv[1])
    if fault:
        sys.exit(fault)
    print(f"{sys.argv[1]} renders without warnings")
