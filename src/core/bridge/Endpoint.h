#pragma once

#include <QString>

// The TCP port a port text names, or 0 when it names none: not a number, 0, negative, or
// beyond the TCP port range.
int PortNumber(const QString& text);
