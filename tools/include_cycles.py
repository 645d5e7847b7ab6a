#!/usr/bin/env python3
"""Finds include cycles between the modules of the source tree.

A module is a header with its source files: `x/name.h` and `x/name.cpp` are one node, and a source
file without a header of its own name (a class split over several files, e.g. `name_update.cpp`)
belongs to the module of the first header of its own library that it includes. An edge runs from
a module to every module of the same library whose header one of its files includes with
`#include "..."`. Every strongly connected component of more than one module is a cycle.

Two libraries are checked:
  gui   src/gui (headers found in src/gui, then src/core, then src/chart)
  core  src/core (headers found in src/core only)
The core library must also stay free of widgets: none of its files may include a header of the
window (src/gui, src/chart, a generated form `ui_*.h`) or of Qt Widgets.

The core's folders stand in layers, CORE_LAYERS from the bottom up: a file of one folder may
include headers of its own folder and of the folders below it only. Every folder of the core must
have its place in that list.

Usage: include_cycles.py [--src DIR] [--qt-widgets DIR]
  --src         the source folder holding gui/ and core/ (default: src beside this script's folder)
  --qt-widgets  the QtWidgets include folder (default: looked up under /usr/include)
Prints each library's modules, every cycle with its members and the size of the biggest one, the
core's layers in their order and every include that runs up between them.
Exit status 0 when nothing is wrong, 1 on a cycle, a forbidden or upward include or a core folder
without a layer, 2 on bad usage.
"""

import argparse
import glob
import os
import re
import sys

# The core's folders from the bottom up. The download engine (one download on one programmer)
# sits below the ledger (serials and records), the programmer sites beside them, and production
# (a burn of a unit: reserve, write, verify, settle, record; the loop and the gang run) over all
# three.
CORE_LAYERS = [
    "platform", "res", "version", "language", "chip", "fun", "usb_hid", "vexa", "settings", "unlock",
    "log", "project", "firmware", "update", "download", "site", "ledger", "production",
]

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_EXTS = (".h", ".hpp", ".cpp", ".cc")


def read_includes(path):
    """(kind, name) of every #include line; kind is '"' or '<'."""
    out = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = INCLUDE_RE.match(line)
            if m:
                out.append((m.group(1), m.group(2)))
    return out


def list_sources(root):
    files = []
    for dirpath, _dirs, names in os.walk(root):
        for n in names:
            if n.endswith(SOURCE_EXTS):
                files.append(os.path.join(dirpath, n))
    return sorted(files)


def resolve(name, including_file, search_dirs):
    """The real path a quoted include opens, or None (a generated or system header)."""
    for d in [os.path.dirname(including_file)] + search_dirs:
        p = os.path.normpath(os.path.join(d, name))
        if os.path.isfile(p):
            return p
    return None


def module_of(path, root):
    rel = os.path.relpath(path, root)
    return os.path.splitext(rel)[0]


def build_graph(root, search_dirs):
    """Modules of the library under root and the include edges between them."""
    files = list_sources(root)
    headers = {module_of(f, root) for f in files if f.endswith((".h", ".hpp"))}
    includes = {f: read_includes(f) for f in files}

    def inside(p):
        return p is not None and os.path.commonpath([os.path.abspath(p), os.path.abspath(root)]) == os.path.abspath(root)

    owner = {}
    for f in files:
        mod = module_of(f, root)
        owner[f] = mod
        if mod in headers:
            continue
        for kind, name in includes[f]:
            if kind != '"':
                continue
            p = resolve(name, f, search_dirs)
            if inside(p) and p.endswith((".h", ".hpp")):
                owner[f] = module_of(p, root)
                break

    edges = {m: set() for m in owner.values()}
    for f in files:
        src = owner[f]
        for kind, name in includes[f]:
            if kind != '"':
                continue
            p = resolve(name, f, search_dirs)
            if inside(p):
                dst = module_of(p, root)
                if dst != src and dst in edges:
                    edges[src].add(dst)
    members = {m: [] for m in edges}
    for f in files:
        members[owner[f]].append(os.path.relpath(f, root))
    return edges, members


def strongly_connected(edges):
    """Tarjan's algorithm, iterative; components in no particular order."""
    index = {}
    low = {}
    on_stack = set()
    stack = []
    comps = []
    counter = [0]
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges[start])))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, it = work[-1]
            advanced = False
            for nxt in it:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter[0]
                    counter[0] += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(edges[nxt]))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                comp = []
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    comp.append(w)
                    if w == node:
                        break
                comps.append(sorted(comp))
    return comps


def find_qt_widgets_dir():
    for pattern in ("/usr/include/*/qt5/QtWidgets", "/usr/include/qt5/QtWidgets", "/usr/include/qt/QtWidgets"):
        hits = sorted(glob.glob(pattern))
        if hits:
            return hits[0]
    return None


def core_widget_includes(core_root, src, widgets_dir):
    """Lines of the core library that reach the window or Qt Widgets."""
    widget_names = set()
    if widgets_dir and os.path.isdir(widgets_dir):
        widget_names = {n for n in os.listdir(widgets_dir)}
    window_dirs = [os.path.join(src, "gui"), os.path.join(src, "chart")]
    bad = []
    for f in list_sources(core_root):
        for kind, name in read_includes(f):
            base = name.split("/")[-1]
            why = None
            if name.startswith("QtWidgets") or (kind == "<" and base in widget_names):
                why = "Qt Widgets"
            elif base.startswith("ui_"):
                why = "a form"
            elif kind == '"' and resolve(name, f, [core_root]) is None:
                for d in window_dirs:
                    if os.path.isfile(os.path.join(d, name)):
                        why = "the window (%s)" % os.path.relpath(os.path.join(d, name), src)
            if why:
                bad.append("%s: #include %s%s%s reaches %s" % (
                    os.path.relpath(f, src), kind, name, '"' if kind == '"' else ">", why))
    return bad


def core_layer_faults(core_root, src):
    """Lines naming an include that runs up the core's layers, or a core folder without a layer."""
    rank = {name: i for i, name in enumerate(CORE_LAYERS)}
    bad = []
    unplaced = set()
    for f in list_sources(core_root):
        rel = os.path.relpath(f, core_root)
        folder = rel.split(os.sep)[0] if os.sep in rel else ""
        if folder not in rank:
            unplaced.add(folder or ".")
            continue
        for kind, name in read_includes(f):
            if kind != '"':
                continue
            p = resolve(name, f, [core_root])
            if p is None:
                continue
            target = os.path.relpath(p, core_root).split(os.sep)[0]
            if target in rank and rank[target] > rank[folder]:
                bad.append("%s: #include \"%s\" runs up from %s to %s" % (
                    os.path.relpath(f, src), name, folder, target))
    for folder in sorted(unplaced):
        bad.append("core/%s: a folder without a place in the core's layers" % folder)
    return bad


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description="Include cycles between the modules of src/gui and src/core.")
    ap.add_argument("--src", default=os.path.join(os.path.dirname(here), "src"))
    ap.add_argument("--qt-widgets", default=None)
    args = ap.parse_args(argv)

    src = os.path.abspath(args.src)
    gui, core, chart = (os.path.join(src, d) for d in ("gui", "core", "chart"))
    if not os.path.isdir(gui) or not os.path.isdir(core):
        print("include_cycles: %s holds no gui/ and core/" % src, file=sys.stderr)
        return 2

    failed = False
    for lib, root, search in (("gui", gui, [gui, core, chart]), ("core", core, [core])):
        edges, members = build_graph(root, search)
        cycles = sorted((c for c in strongly_connected(edges) if len(c) > 1), key=lambda c: (-len(c), c))
        biggest = cycles[0] if cycles else []
        print("%s: %d modules, %d cycles, biggest cycle %d modules (%d files)" % (
            lib, len(edges), len(cycles), len(biggest), sum(len(members[m]) for m in biggest)))
        for c in cycles:
            failed = True
            print("  CYCLE (%d modules, %d files): %s" % (len(c), sum(len(members[m]) for m in c), " ".join(c)))

    widgets_dir = args.qt_widgets or find_qt_widgets_dir()
    if widgets_dir is None:
        print("core: no QtWidgets include folder found; only window headers are checked")
    bad = core_widget_includes(core, src, widgets_dir)
    for line in bad:
        print(line)
    if bad:
        failed = True
    else:
        print("core: no include of the window or of Qt Widgets")

    print("core layers, bottom up: %s" % " < ".join(CORE_LAYERS))
    layer_faults = core_layer_faults(core, src)
    for line in layer_faults:
        print(line)
    if layer_faults:
        failed = True
    else:
        print("core: no include runs up the layers")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
