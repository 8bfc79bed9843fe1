#!/usr/bin/env python3
"""Fails when a core folder includes a header of a folder above it in the library order.

The order is the link order of the core's libraries (src/core/CMakeLists.txt): a library
may include its own headers and those of the libraries below it, never one above.
Usage: tools/check_include_order.py [source root]
"""

import pathlib
import re
import sys

# Lowest first. nvt_platform (src/platform) sits below the whole core.
ORDER = ["platform", "runtime", "compute", "color", "image", "cmss", "io", "qoz", "hdri", "transform", "startup"]
RANK = {name: rank for rank, name in enumerate(ORDER)}

# Known upward includes that are being moved away; an entry that no longer matches is reported too.
ALLOWED = {
    ("src/core/runtime/transform_driver.cpp", "image"),
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.MULTILINE)


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    core = root / "src" / "core"
    faults = []
    used = set()
    for path in sorted(core.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        folder = path.relative_to(core).parts[0]
        if folder not in RANK:
            faults.append(f"{path.relative_to(root)}: folder '{folder}' has no place in the library order")
            continue
        rel = str(path.relative_to(root))
        for target in sorted(set(INCLUDE.findall(path.read_text(errors="replace")))):
            if target not in RANK or RANK[target] <= RANK[folder]:
                continue
            if (rel, target) in ALLOWED:
                used.add((rel, target))
                continue
            faults.append(f"{rel}: {folder} includes {target}/, which is above it")
    for rel, target in sorted(ALLOWED - used):
        if (root / rel).exists():
            faults.append(f"{rel}: the allowance for including {target}/ is no longer needed; remove it")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
