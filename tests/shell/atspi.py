#!/usr/bin/python3
"""The program's own windows as the accessibility bus shows them, for the real-window tests.

    atspi.py windows PID          a JSON list of the process's showing windows, each with its
                                  accessible name, role, place on the screen, the texts of its
                                  showing buttons as they are laid out (from the top, then from
                                  the left), and of its labels
    atspi.py page PID             the window's web document: the process that draws it, its
                                  title, and the texts it shows
    atspi.py press PID ROLE NAME BUTTON
                                  presses the showing button labelled BUTTON in the showing
                                  window of that role and name; prints true when there was one

A window's name is its title, except for message boxes, which GTK names by their kind
("Information", "Question"); the title itself is the X window's.

The tests read the widgets GTK made rather than anything the program says about them, so a
title, a button label or a theme shows as the user sees it. The web view's document is left out:
its content lives in the web process and the tests read it through WebDriver, except where
WebDriver cannot go: once the web process has ended, the driver gives up its session.
"""
import json
import sys

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402

BUTTONS = {Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON}
# Where the walk stops: the web view's document, and the file chooser's long lists, which hold
# no dialog buttons.
LEAVES = {Atspi.Role.DOCUMENT_WEB, Atspi.Role.EMBEDDED, Atspi.Role.TABLE, Atspi.Role.TREE_TABLE,
          Atspi.Role.LIST, Atspi.Role.LIST_BOX}


def showing(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except Exception:  # A widget destroyed while it is read is no longer shown.
        return False


def role(node):
    """The node's role; None for a node whose process has gone, as an ended web process's has."""
    try:
        return node.get_role()
    except Exception:
        return None


def children(node):
    try:
        count = node.get_child_count()
    except Exception:
        return []
    found = []
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        if child is not None:
            found.append(child)
    return found


def walk(node, depth=0, leaves=LEAVES, only_showing=True):
    """The widgets under `node`, itself left out, in the order they are laid out."""
    if depth > 40:
        return
    for child in children(node):
        if only_showing and not showing(child):
            continue
        yield child
        if role(child) not in leaves:
            yield from walk(child, depth + 1, leaves, only_showing)


def application(pid):
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        try:
            if app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def windows(pid):
    app = application(pid)
    if app is None:
        return []
    found = []
    for window in children(app):
        if not showing(window):
            continue
        extents = window.get_extents(Atspi.CoordType.SCREEN)
        buttons, labels = [], []
        for widget in walk(window):
            kind = role(widget)
            if kind in BUTTONS:
                place = widget.get_extents(Atspi.CoordType.SCREEN)
                buttons.append((place.y, place.x, widget.get_name()))
            elif kind == Atspi.Role.LABEL:
                labels.append(widget.get_name())
        found.append({
            'name': window.get_name(),
            'role': window.get_role_name(),
            'x': extents.x, 'y': extents.y, 'width': extents.width, 'height': extents.height,
            'buttons': [name for _, _, name in sorted(buttons)],
            'labels': labels,
        })
    return found


def page(pid):
    """The web document: the web process's part of the tree tells no state of being shown."""
    app = application(pid)
    for window in children(app) if app else []:
        for widget in walk(window, leaves={Atspi.Role.DOCUMENT_WEB}, only_showing=False):
            if role(widget) != Atspi.Role.DOCUMENT_WEB:
                continue
            texts = []
            for node in walk(widget, leaves=set(), only_showing=False):
                try:
                    if 'Text' not in node.get_interfaces():
                        continue
                    shown = Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
                except Exception:
                    continue
                if shown.strip() and shown not in texts:
                    texts.append(shown)
            return {'pid': widget.get_process_id(), 'title': widget.get_name(), 'texts': texts}
    return None


def press(pid, kind, name, label):
    app = application(pid)
    for window in children(app) if app else []:
        if not showing(window) or window.get_role_name() != kind or window.get_name() != name:
            continue
        for widget in walk(window):
            if role(widget) in BUTTONS and widget.get_name() == label:
                return Atspi.Action.do_action(widget, 0)
    return False


def main():
    if len(sys.argv) == 3 and sys.argv[1] == 'windows':
        print(json.dumps(windows(int(sys.argv[2])), ensure_ascii=False))
    elif len(sys.argv) == 3 and sys.argv[1] == 'page':
        print(json.dumps(page(int(sys.argv[2])), ensure_ascii=False))
    elif len(sys.argv) == 6 and sys.argv[1] == 'press':
        print(json.dumps(bool(press(int(sys.argv[2]), *sys.argv[3:]))))
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main()
