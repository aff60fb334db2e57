# SPDX-FileCopyrightText: 2026 The КАДАНСО authors
# SPDX-License-Identifier: GPL-3.0-or-later
"""The names of the program's buttons as AT-SPI gives them, one a line, once
the program's window is on the accessibility bus. On a compositor that
draws no title bar the program draws its own, whose buttons show here."""
import sys
import time

import pyatspi


def buttons():
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != "kadanso":
            continue
        found = pyatspi.findAllDescendants(app, lambda node: node.getRoleName() == "push button")
        if found:
            return [node.name for node in found]
    return None


end = time.monotonic() + 20
names = buttons()
while names is None and time.monotonic() < end:
    time.sleep(0.1)
    names = buttons()
if names is None:
    print("no window of kadanso on the accessibility bus", file=sys.stderr)
    sys.exit(1)
print("\n".join(sorted(names)))
