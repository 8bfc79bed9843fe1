#!/usr/bin/env python3
"""Fails when a folder of the core or of the application includes a header of a folder above it.

The core's order is the link order of its libraries (src/core/CMakeLists.txt); the
application's order is its floors (README.md): a folder may include its own headers and
those of the folders below it, never one above. In the application, AppManager::instance()
belongs to the shell and the two programs; the floors below reach the running application
through the services it implements (base/app_services.h).
Usage: tools/check_include_order.py [source root]
"""

import pathlib
import re
import sys

# Lowest first. nvt_platform (src/platform) sits below the whole core.
ORDER = ["platform", "runtime", "compute", "color", "image", "cmss", "io", "qoz", "hdri", "transform", "startup"]
# The application's floors, lowest first. resources/ holds artwork and its bundle and is
# included from anywhere; data/ holds no code.
APP_ORDER = ["base", "preferences", "display", "view", "documents", "editing", "presets", "browser",
             "whitebalance", "mergeflow", "shell", "standalone", "plugin"]
APP_FREE = {"resources", "data"}
# The folders where AppManager::instance() may be used.
APP_MANAGER_FOLDERS = {"shell", "standalone", "plugin"}

# Known upward includes that are being moved away, as (file, folder); an entry that no
# longer matches is reported too.
ALLOWED: set = set()

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.MULTILINE)
APP_MANAGER_INSTANCE = re.compile(r"\bAppManager::instance\s*\(")


def check_tree(root, tree, order, free, faults, used):
    rank = {name: position for position, name in enumerate(order)}
    for path in sorted(tree.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        folder = path.relative_to(tree).parts[0]
        if folder in free:
            continue
        if folder not in rank:
            faults.append(f"{path.relative_to(root)}: folder '{folder}' has no place in the order")
            continue
        rel = str(path.relative_to(root))
        text = path.read_text(errors="replace")
        for target in sorted(set(INCLUDE.findall(text))):
            if target not in rank or rank[target] <= rank[folder]:
                continue
            if (rel, target) in ALLOWED:
                used.add((rel, target))
                continue
            faults.append(f"{rel}: {folder} includes {target}/, which is above it")
        if tree.name == "app" and folder not in APP_MANAGER_FOLDERS and APP_MANAGER_INSTANCE.search(text):
            faults.append(f"{rel}: AppManager::instance() is for shell/, standalone/ and plugin/ only")


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    faults = []
    used = set()
    check_tree(root, root / "src" / "core", ORDER, set(), faults, used)
    check_tree(root, root / "src" / "app", APP_ORDER, APP_FREE, faults, used)
    for rel, target in sorted(ALLOWED - used):
        if (root / rel).exists():
            faults.append(f"{rel}: the allowance for including {target}/ is no longer needed; remove it")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
