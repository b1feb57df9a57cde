#pragma once

namespace orvane::ui {

// The desktop application: the controller, the tray icon and its popover, until the user
// quits. Returns the exit status. Main thread; builds the Qt application itself.
int runTrayApplication(int argc, char** argv);

// Chooses the Qt Quick renderer before any window exists: the software one unless the
// environment names another, so the popover draws the same on every machine; and a frame
// asked for is drawn without Qt's idle delay, unless the environment sets one.
void chooseQuickRenderer();

}  // namespace orvane::ui
