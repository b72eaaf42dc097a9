#pragma once

// How the panel link ended when the program did not end it itself.
enum class LinkEnd { closedByPanel, failed, timedOut };
