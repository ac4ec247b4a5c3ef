#pragma once

// The program's state and its run.

#include "search/text.h"

/// The page of the most recent search; the program's one program-wide variable.
extern search::Text PageText;

namespace ui {

class Startup;

/// Sets up the program's state, shows the main window of the process \p
/// startup set up and runs the event loop until the window is closed;
/// endProgram() runs on the way out. \returns the event loop's exit code.
int startProgram(Startup& startup);

/// Releases the program's state. Runs once, when the program ends.
void endProgram();

} // namespace ui
