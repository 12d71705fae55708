#!/usr/bin/python3
# Walks one application's front window with pyatspi, reading what the
# helper's app-state reads per element, and prints one JSON line per walk:
#   pyatspi_walk.py PID ROUNDS
import json
import sys
import time

import pyatspi


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def window(app):
    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        if w.getState().contains(pyatspi.STATE_SHOWING):
            return w
    return None


def visit(node, counts):
    counts[0] += 1
    node.getRole()
    node.name
    node.description
    states = node.getState()
    states.contains(pyatspi.STATE_ENABLED)
    states.contains(pyatspi.STATE_FOCUSED)
    states.contains(pyatspi.STATE_SELECTED)
    if not states.contains(pyatspi.STATE_VISIBLE):
        return
    node.getAttributes()
    try:
        node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except NotImplementedError:
        pass
    try:
        action = node.queryAction()
        [action.getName(i) for i in range(action.nActions)]
    except Exception:  # no Action interface, or a toolkit's miscount
        pass
    try:
        node.queryValue().currentValue
    except NotImplementedError:
        pass
    try:
        text = node.queryText()
        text.getText(0, text.characterCount)
    except NotImplementedError:
        pass
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            visit(child, counts)


def main():
    pid, rounds = int(sys.argv[1]), int(sys.argv[2])
    app = application(pid)
    if app is None:
        print(json.dumps({"error": "no application"}))
        return 1
    for _ in range(rounds):
        counts = [0]
        started = time.perf_counter()
        w = window(app)
        visit(w, counts)
        print(json.dumps({"nodes": counts[0], "ms": (time.perf_counter() - started) * 1000}), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
