#pragma once

#include <QString>

// The class library's number reading: optional leading blanks and sign, then decimal
// digits or hexadecimal ones after "$", "x", "X", "0x" or "0X"; anything else gives def.
int StrToIntDef(const QString& text, int def);
