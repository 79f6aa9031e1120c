#!/usr/bin/python3
"""Prints the app's accessible tree as AT-SPI gives it to screen readers: one object a
line (role, name, description, states of note), and the text of objects that have one.
Run it on the same D-Bus session and display as the app. With --json it prints the tree
as JSON instead (the AT-SPI test reads that).
Usage: scripts/a11y-dump.py [--json] [--app NAME] [--timeout SECONDS] [--text-limit N]"""
import argparse
import json
import sys
import time

import pyatspi


def find_app(name, timeout):
    deadline = time.monotonic() + timeout
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and (app.name or "").lower() == name.lower():
                return app
        if time.monotonic() > deadline:
            return None
        time.sleep(0.2)


def node_of(obj, text_limit, depth=0):
    states = obj.getState()
    node = {
        "role": obj.getRoleName(),
        "name": obj.name or "",
        "description": obj.description or "",
        "states": [pyatspi.stateToString(s) for s in (pyatspi.STATE_FOCUSED, pyatspi.STATE_SELECTED)
                   if states.contains(s)],
        "children": [],
    }
    try:
        text = obj.queryText()
        node["text"] = text.getText(0, min(text.characterCount, text_limit))
        node["caret"] = text.caretOffset
    except NotImplementedError:
        pass
    if depth < 40:
        for i in range(obj.childCount):
            child = obj.getChildAtIndex(i)
            if child is not None:
                node["children"].append(node_of(child, text_limit, depth + 1))
    return node


def print_node(node, indent=0):
    line = "  " * indent + "[%s] %r" % (node["role"], node["name"])
    if node["description"]:
        line += " (%s)" % node["description"]
    if node["states"]:
        line += " {%s}" % ", ".join(node["states"])
    print(line)
    if node.get("text"):
        for text_line in node["text"].split("\n"):
            print("  " * indent + "  | " + text_line)
    for child in node["children"]:
        print_node(child, indent + 1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--json", action="store_true")
    parser.add_argument("--app", default="Sorrel")
    parser.add_argument("--timeout", type=float, default=10)
    parser.add_argument("--text-limit", type=int, default=4000)
    args = parser.parse_args()
    app = find_app(args.app, args.timeout)
    if app is None:
        print("a11y-dump: no application named %s on the accessibility bus" % args.app,
              file=sys.stderr)
        return 1
    tree = node_of(app, args.text_limit)
    if args.json:
        json.dump(tree, sys.stdout)
    else:
        print_node(tree)
    return 0


if __name__ == "__main__":
    sys.exit(main())
