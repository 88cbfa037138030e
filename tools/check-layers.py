#!/usr/bin/env python3
"""Fails when a product folder includes a folder of a higher layer.

The layers, lowest first: platform/; base/ (the services without a GUI); shell/ (the GUI
shell) beside net/ (the protocol), so that the protocol builds without CEGUI, X11 or OpenGL;
web/ over both; matchstate/ beside net/, also without a GUI; compositor/ apart (it sees only
platform/, base/ and shell/); emuvs/ with its net play in emuvs/netplay/ (one layer: the
engines pace through emuvs/FramePacer, the session runner takes its inputs from them); ui/;
app/ (the main object). Each folder, with its subfolders, may include itself and the folders
listed for it.
scorewire/, stubs/, tests/, bench/, fuzz/ and tools/ stand outside: the product includes
none of them, and this check does not look into them.
"""
import pathlib
import re
import sys

ALLOWED = {
    "platform": {"platform"},
    "base": {"platform", "base"},
    "shell": {"platform", "base", "shell"},
    "net": {"platform", "base", "net"},
    "web": {"platform", "base", "shell", "net", "web"},
    "matchstate": {"platform", "base", "matchstate"},
    "compositor": {"platform", "base", "shell", "compositor"},
    "emuvs": {"platform", "base", "shell", "net", "matchstate", "compositor", "emuvs"},
    "ui": {"platform", "base", "shell", "net", "web", "matchstate", "compositor", "emuvs", "ui"},
    "app": {"platform", "base", "shell", "net", "web", "matchstate", "compositor", "emuvs", "ui",
            "app"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    faults = []
    for folder, allowed in ALLOWED.items():
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp", ".inc") or not path.is_file():
                continue
            lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
            for number, line in enumerate(lines, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1).split("/")
                if len(target) > 1 and target[0] not in allowed:
                    faults.append(f"{path.relative_to(root)}:{number}: {folder}/ includes "
                                  f"{match.group(1)} ({target[0]}/ is not below it)")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"{len(faults)} include(s) reach a higher layer", file=sys.stderr)
        return 1
    print("layers: no include reaches up")
    return 0


if __name__ == "__main__":
    sys.exit(main())
