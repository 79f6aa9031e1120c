#!/usr/bin/python3
"""Drives the running app with xdotool and reads its accessible tree through AT-SPI:
after `echo`, `ls -l` and `false`, the last three blocks must read with their commands,
statuses and outputs, the sidebar's row with its name and status, and the finished
`false` must have been announced. Exits non-zero with the tree it saw on failure."""
import importlib.util
import json
import os
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    "a11y_dump", os.path.join(here, "..", "..", "scripts", "a11y-dump.py"))
dump = importlib.util.module_from_spec(spec)
spec.loader.exec_module(dump)

TIMEOUT = float(os.environ.get("ATSPI_TEST_TIMEOUT", "30"))


def walk(node):
    yield node
    for child in node["children"]:
        yield from walk(child)


def wait_for(app, what, test):
    deadline = time.monotonic() + TIMEOUT
    while True:
        tree = dump.node_of(app, 4000)
        found = test(tree)
        if found:
            return tree, found
        if time.monotonic() > deadline:
            print("atspi: timed out waiting for %s; the tree was:" % what)
            dump.print_node(tree)
            sys.exit(1)
        time.sleep(0.2)


def blocks(tree):
    lists = [n for n in walk(tree) if n["role"] == "list" and n["name"] == "Command history"]
    return [n for n in lists[0]["children"] if n["role"] == "list item"] if lists else []


def command_line(tree):
    return [n for n in walk(tree) if n["name"] == "Command line"]


def type_line(line):
    subprocess.run(["xdotool", "type", "--delay", "15", line], check=True, timeout=20)
    subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)


def main():
    app = dump.find_app("Sorrel", TIMEOUT)
    if app is None:
        print("atspi: the app never showed on the accessibility bus")
        return 1
    # The shell is up once its row reads "Connected" and the command line has the focus.
    wait_for(app, "the first instance and a focused command line",
             lambda t: any(n["role"] == "page tab" and n["description"] == "Connected"
                           for n in walk(t)) and
             any("focused" in n["states"] for n in command_line(t)))
    type_line("echo a11y-check")
    wait_for(app, "the echo block", lambda t: any(
        b["name"] == "echo a11y-check" and b["description"].startswith("succeeded")
        for b in blocks(t)))
    type_line("ls -l /")
    wait_for(app, "the ls block", lambda t: any(
        b["name"] == "ls -l /" and b["description"].startswith("succeeded") for b in blocks(t)))
    type_line("false")
    tree, last = wait_for(app, "the three blocks",
                          lambda t: blocks(t)[-3:] if len(blocks(t)) >= 3 and
                          blocks(t)[-1]["description"].startswith("failed") else None)
    failures = []

    def expect(ok, message):
        if not ok:
            failures.append(message)

    names = [b["name"] for b in last]
    expect(names == ["echo a11y-check", "ls -l /", "false"], "block names: %r" % names)
    echo, listing, false = last
    expect(echo.get("text", "").strip() == "a11y-check", "echo output: %r" % echo.get("text"))
    expect(listing.get("text", "").startswith("total") and "usr" in listing.get("text", ""),
           "ls output: %r" % listing.get("text", "")[:200])
    expect(false["description"].startswith("failed with status 1"),
           "false status: %r" % false["description"])
    expect(false.get("text", None) == "", "false output: %r" % false.get("text"))
    for block in last:
        expect(" in " in block["description"], "no directory: %r" % block["description"])
    rows = [n for n in walk(tree) if n["role"] == "page tab"]
    expect([(r["name"], r["description"]) for r in rows] == [("Terminal 1", "Connected")],
           "sidebar rows: %r" % [(r["name"], r["description"]) for r in rows])
    # The announcement waits for typing to pause, then shows on the status object.
    wait_for(app, "the announcement of false", lambda t: any(
        n["role"] == "notification" and n["name"] == "false failed with status 1"
        for n in walk(t)))
    if failures:
        print("atspi: " + "\n".join(failures))
        dump.print_node(tree)
        return 1
    print(json.dumps({"blocks": [(b["name"], b["description"]) for b in last]}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
