#!/usr/bin/env python3
"""tools/include_cycles.py on small source trees: what it must find and what it must let pass.

Usage: check_include_cycles.py PATH/TO/include_cycles.py
"""

import os
import subprocess
import sys
import tempfile

# Each case: a tree under src/ (path -> text), the exit status and lines the report must hold.
BASE = {
    "core/fun/function.h": "#pragma once\n",
    "core/fun/function.cpp": '#include "fun/function.h"\n',
    "gui/fun/desktop.h": "#pragma once\n",
    "gui/fun/desktop.cpp": '#include "fun/desktop.h"\n#include "fun/function.h"\n',
    "gui/page/page.h": '#pragma once\n#include "fun/desktop.h"\n',
    "gui/page/page.cpp": '#include "page/page.h"\n',
    "gui/main/main.h": "#pragma once\nclass Page;\n",
    "gui/main/main.cpp": '#include "main/main.h"\n#include "page/page.h"\n',
}

CASES = [
    ("one way: a clean tree, a gui folder named like a core folder",
     {}, 0, ["gui: 3 modules, 0 cycles", "core: no include of the window or of Qt Widgets",
             "core: no include runs up the layers"]),
    ("the core includes down its layers",
     {"core/production/burn.h": '#pragma once\n#include "ledger/serial_ledger.h"\n#include "download/engine.h"\n',
      "core/ledger/serial_ledger.h": '#pragma once\n#include "fun/function.h"\n',
      "core/download/engine.h": '#pragma once\n#include "fun/function.h"\n'},
     0, ["core: no include runs up the layers"]),
    ("the core includes up its layers, without a cycle",
     {"core/ledger/serial_ledger.h": '#pragma once\n#include "download/engine.h"\n',
      "core/download/engine.cpp": '#include "download/engine.h"\n#include "production/burn.h"\n',
      "core/download/engine.h": "#pragma once\n",
      "core/production/burn.h": "#pragma once\n"},
     1, ['core/download/engine.cpp: #include "production/burn.h" runs up from download to production']),
    ("a core folder without a layer",
     {"core/newpart/thing.h": '#pragma once\n#include "fun/function.h"\n'},
     1, ["core/newpart: a folder without a place in the core's layers"]),
    ("a source file closes a cycle through a header",
     {"gui/page/page.cpp": '#include "page/page.h"\n#include "main/main.h"\n'},
     1, ["CYCLE (2 modules, 4 files): main/main page/page"]),
    ("a split source file belongs to the module of its first own header",
     {"gui/page/page_more.cpp": '#include <QString>\n#include "page/page.h"\n#include "main/main.h"\n'},
     1, ["CYCLE (2 modules, 5 files): main/main page/page"]),
    ("a cycle of three through headers only",
     {"gui/fun/desktop.h": '#pragma once\n#include "main/main.h"\n',
      "gui/main/main.h": '#pragma once\n#include "page/page.h"\n'},
     1, ["biggest cycle 3 modules (6 files)", "CYCLE (3 modules, 6 files): fun/desktop main/main page/page"]),
    ("a cycle in the core",
     {"core/fun/function.h": '#pragma once\n#include "production/burn.h"\n',
      "core/production/burn.h": '#pragma once\n#include "fun/function.h"\n'},
     1, ["core: 2 modules, 1 cycles", "CYCLE (2 modules, 3 files): fun/function production/burn",
         'core/fun/function.h: #include "production/burn.h" runs up from fun to production']),
    ("the core includes a widget class",
     {"core/fun/function.cpp": '#include "fun/function.h"\n#include <QWidget>\n'},
     1, ["core/fun/function.cpp: #include <QWidget> reaches Qt Widgets"]),
    ("the core includes the widgets module",
     {"core/fun/function.cpp": '#include <QtWidgets/QLabel>\n'},
     1, ["core/fun/function.cpp: #include <QtWidgets/QLabel> reaches Qt Widgets"]),
    ("the core includes a header of the window",
     {"core/fun/function.h": '#pragma once\n#include "main/main.h"\n'},
     1, ['core/fun/function.h: #include "main/main.h" reaches the window (gui/main/main.h)']),
    ("the core includes a form",
     {"core/fun/function.cpp": '#include "ui_mainwindow.h"\n'},
     1, ['core/fun/function.cpp: #include "ui_mainwindow.h" reaches a form']),
]


def run_case(script, changes):
    with tempfile.TemporaryDirectory() as tmp:
        files = dict(BASE)
        files.update(changes)
        for rel, text in files.items():
            path = os.path.join(tmp, "src", rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        widgets = os.path.join(tmp, "QtWidgets")
        os.makedirs(widgets)
        for name in ("QWidget", "QLabel", "qwidget.h"):
            open(os.path.join(widgets, name), "w").close()
        r = subprocess.run([sys.executable, script, "--src", os.path.join(tmp, "src"), "--qt-widgets", widgets],
                           capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr


def main():
    script = sys.argv[1]
    failures = 0
    for name, changes, want_rc, want_lines in CASES:
        rc, out = run_case(script, changes)
        missing = [w for w in want_lines if w not in out]
        if rc != want_rc or missing:
            failures += 1
            print("FAIL %s: exit %d (want %d), missing %s\n%s" % (name, rc, want_rc, missing, out))
        else:
            print("ok   %s" % name)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
