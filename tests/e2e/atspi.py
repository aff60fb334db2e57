# SPDX-FileCopyrightText: 2026 The КАДАНСО authors
# SPDX-License-Identifier: GPL-3.0-or-later
"""What a screen reader finds of the program over AT-SPI: the window, the
bob, the button, the scroll bar and the status bar with its four panels, and
a panel that changes while a run goes on."""
import sys
import time

import pyatspi


def fail(message):
    print("FAIL (atspi): " + message)
    sys.exit(1)


def until(what, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = what()
        if value:
            return value
        time.sleep(0.1)
    return None


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == "kadanso":
            return app
    return None


def walk(node, depth=0):
    yield node, depth
    for child in node:
        if child is not None:
            yield from walk(child, depth + 1)


def find(app, role, name_start=""):
    for node, _ in walk(app):
        if node.getRoleName() == role and node.name.startswith(name_start):
            return node
    return None


app = until(application, 20)
if not app:
    fail("no application called kadanso on the accessibility bus")
for node, depth in walk(app):
    print("  " * depth + "%s: %s" % (node.getRoleName(), node.name))

window = find(app, "frame", "КАДАНСО") or find(app, "window", "КАДАНСО")
if not window or window.name != "КАДАНСО":
    fail("no window or frame named КАДАНСО")
bob = find(app, "image", "Маятник")
if not bob:
    fail("the bob is not an image named Маятник")
button = find(app, "push button")
if not button or button.name != "ПУСК":
    fail("the button reads %r" % (button.name if button else None))
speed = find(app, "scroll bar")
if not speed or speed.name != "Скорость" or speed.queryValue().currentValue != 1:
    fail("the speed scroll bar: %r" % (speed.name if speed else None))
bar = find(app, "status bar")
if not bar:
    fail("no status bar")
panels = [child.name for child in bar if child is not None and child.getRoleName() == "label"]
purposes = ["Скорость: 1", "Секундомер: 00:00:00", "Время: ", "Дата: "]
if len(panels) != 4 or not all(p.startswith(q) for p, q in zip(panels, purposes)):
    fail("status bar panels %r" % panels)

# Start a run as a screen reader user would, through the button's action.
actions = button.queryAction()
press = [i for i in range(actions.nActions) if actions.getName(i) in ("Press", "press", "click")]
if not press:
    fail("the button offers no press action")
actions.doAction(press[0])
if not until(lambda: find(app, "push button").name == "СТОП", 5):
    fail("the button did not turn to СТОП")
stopwatch = lambda: [c.name for c in find(app, "status bar") if c is not None][1]
if not until(lambda: stopwatch() == "Секундомер: 00:00:01", 5):
    fail("the stopwatch panel reads %r" % stopwatch())
print("atspi: window, bob, button, scroll bar, status bar and a running stopwatch found")
