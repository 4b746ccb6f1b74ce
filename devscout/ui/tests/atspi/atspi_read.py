#!/usr/bin/python3
# Reads the AT-SPI tree of one application as a screen reader does and prints every object
# as one JSON line: role, name, the names of the objects that label it, its actions, its value
# (null without a value interface).
import json
import sys
import time

import pyatspi


def find(name, timeout):
    end = time.time() + timeout
    while time.time() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    return None


def walk(node, depth=0):
    if node is None or depth > 12:
        return
    labelled_by = []
    try:
        for relation in node.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                for i in range(relation.getNTargets()):
                    labelled_by.append(relation.getTarget(i).name)
    except Exception:
        pass
    actions = []
    try:
        action = node.queryAction()
        actions = [action.getName(i) for i in range(action.nActions)]
    except NotImplementedError:
        pass
    value = None
    try:
        value = node.queryValue().currentValue
    except NotImplementedError:
        pass
    print(json.dumps({"role": node.getRoleName(), "name": node.name,
                      "labelledBy": labelled_by, "actions": actions, "value": value}),
          flush=True)
    for child in node:
        walk(child, depth + 1)


app = find(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 10.0)
if app is None:
    print(json.dumps({"error": "application not on the bus"}))
    sys.exit(1)
walk(app)
