#pragma once

// Gives screen readers the roles of the window's plain containers, which Qt reports as empty
// fillers: the main window is a window, its tool bar a tool bar with a separator, its status
// bar a status bar, its activity indicators progress bars and its two coloured bars separators.
void InstallAccessibleRoles();
