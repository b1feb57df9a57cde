#!/usr/bin/env python3
"""The layering check on a small tree with one include of every kind: it must name exactly
the includes against the order, with their file and line."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import check_layers  # noqa: E402

EXPECTED = [
    "App/Application.h:4: App includes Cli/Arguments.h, which is in a room above or beside it (Cli)",
    "Controller/Controller.h:4: Controller includes Services/Mpris/Session.h, which is in a room above or beside it (Services)",
    "Platform/Store.h:3: Platform includes Controller/Controller.h, which is in a room above or beside it (Controller)",
    "Services/Mpris/Session.h:4: Services includes UI/Popover/Model.h, which is in a room above or beside it (UI/Popover)",
    "Shell/Error.h:3: the core (Shell) includes the Qt header <QString>",
    "Shell/Error.h:5: Shell includes App/Application.h, which is in a room above or beside it (App)",
    "UI/Painted/Dial.h:3: UI/Painted includes UI/Popover/Model.h, which is in a room above or beside it (UI/Popover)",
    "UI/Tray/Menu.h:3: UI/Tray includes UI/WhatsNew/Sheet.h, which is in a room above or beside it (UI/WhatsNew)",
]

found = check_layers.check(pathlib.Path(__file__).parent / "fixture")
if found != EXPECTED:
    print("expected:", *EXPECTED, "found:", *found, sep="\n  ")
    sys.exit(1)
print(f"the check names all {len(EXPECTED)} includes against the order, and nothing else")
