#!/usr/bin/env python3
"""Fails when a source file under the given folder (app/Sources/Orvane) includes a header
from a room above its own.

The rooms, lowest first: the core (Shell, Stations, Signals, Harmony, Engine, Audio, Models,
Updates), Platform, Controller, then Services and UI side by side (neither includes the
other), App, and the command line (Cli, main.cpp) on top. Inside UI: Painted, then Popover,
then Tray and WhatsNew side by side. The core also includes no Qt header.

Prints one line per offending include, "file:line: ROOM includes HIGHER/Header.h", and exits 1.
"""
import pathlib
import re
import sys

CORE = {"Shell", "Stations", "Signals", "Harmony", "Engine", "Audio", "Models", "Updates"}
RANKS = {**{room: 0 for room in CORE}, "Platform": 1, "Controller": 2, "Services": 3, "UI": 3,
         "App": 4, "Cli": 5}
UI_RANKS = {"Painted": 0, "Popover": 1, "Tray": 2, "WhatsNew": 2}
TOP = "main"  # a file directly in the folder: the program's entry, above every room

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def room_of(parts):
    """The room and, inside UI, the sub-room of a path given as its components."""
    room = parts[0] if len(parts) > 1 else TOP
    sub = parts[1] if room == "UI" and len(parts) > 2 else None
    return room, sub


def rank(room):
    return len(RANKS) if room == TOP else RANKS[room]


def allowed(source, target):
    (room, sub), (to_room, to_sub) = source, target
    if room == to_room:
        if room != "UI" or sub is None or to_sub is None or sub == to_sub:
            return True
        return UI_RANKS[to_sub] < UI_RANKS[sub]
    if room in CORE and to_room in CORE:
        return True
    return rank(to_room) < rank(room)


def check(root):
    problems = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in {".h", ".cpp", ".in"} or not path.is_file():
            continue
        relative = path.relative_to(root)
        source = room_of(relative.parts)
        if source[0] not in RANKS and source[0] != TOP:
            problems.append(f"{relative}: in no known room (add the folder to {pathlib.Path(__file__).name})")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            bracket, header = match.groups()
            if bracket == "<":
                if source[0] in CORE and re.match(r"Q[A-Za-z]*(/|$)", header):
                    problems.append(f"{relative}:{number}: the core ({source[0]}) includes the Qt header <{header}>")
                continue
            parts = pathlib.PurePosixPath(header).parts
            if len(parts) < 2 or parts[0] not in RANKS:
                continue  # the same folder, or a library below every room
            target = room_of(parts)
            if not allowed(source, target):
                name = lambda r: "/".join(p for p in r if p) if r[0] != TOP else "main.cpp"
                problems.append(f"{relative}:{number}: {name(source)} includes {header}, "
                                f"which is in a room above or beside it ({name(target)})")
    return problems


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check_layers.py SOURCE_FOLDER")
    root = pathlib.Path(sys.argv[1])
    if not root.is_dir():
        sys.exit(f"check_layers.py: {root} is not a folder")
    problems = check(root)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) against the layer order")
        sys.exit(1)
    print("every include follows the layer order")


if __name__ == "__main__":
    main()
