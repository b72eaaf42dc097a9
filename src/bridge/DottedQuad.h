#pragma once

#include <QString>

// Whether text is an IPv4 address in dotted form, each part read with StrToIntDef.
bool IsDottedQuad(const QString& text);
