#!/usr/bin/env python3
"""Prints the accessibility tree of one process as a screen reader reads it over AT-SPI:
one line per object, indented by depth, "role|name|description|key binding"."""
import sys

import pyatspi


def keys(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return ""
    return ";".join(action.getKeyBinding(i) for i in range(action.nActions))


def walk(node, depth):
    print("\t" * depth + "|".join((node.getRoleName(), node.name or "",
                                   node.description or "", keys(node))))
    for child in node:
        if child is not None:
            walk(child, depth + 1)


def main():
    pid = int(sys.argv[1])
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            walk(app, 0)
            return 0
    print("no application with process id %d on the accessibility bus" % pid, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
