#pragma once

#include <QMargins>

class QWidget;

// The margins of the frame that the window manager draws around a top-level window. Before
// the window is first shown they are asked of the window manager where it can tell them, so
// that a size meant to include the frame is right from the first time the window appears;
// otherwise they are what the window system reports now (none while no frame is known).
QMargins ExpectedFrameMargins(QWidget& window);
