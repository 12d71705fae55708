#!/usr/bin/env python3
# Answers the passkey confirmation dialog as a person would, through the
# accessibility bus: prints the dialog's texts (one per line), then presses
# the named button ("Allow", "Cancel"), or with "none" only reads.
import sys
import time

import pyatspi

APP = "orvik-confirm"


def walk(node):
    yield node
    for child in node:
        if child is not None:
            yield from walk(child)


def find_dialog(deadline):
    while time.time() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == APP:
                buttons = [n for n in walk(app) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON]
                if buttons:
                    return app
        time.sleep(0.05)
    return None


def main():
    press = sys.argv[1]
    app = find_dialog(time.time() + 25)
    if app is None:
        print("no dialog", file=sys.stderr)
        return 1
    for node in walk(app):
        if node.getRole() == pyatspi.ROLE_LABEL and node.name:
            print(node.name)
    if press == "none":
        return 0
    for node in walk(app):
        if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name == press:
            node.queryAction().doAction(0)
            return 0
    print("no button " + press, file=sys.stderr)
    return 1


sys.exit(main())
