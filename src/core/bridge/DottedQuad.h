#pragma once

#include <QString>

// Whether text is an IPv4 address in dotted form, each part read with StrToIntDef.
bool IsDottedQuad(const QString& text);

// The address a dotted quad names, in plain decimal ("010.1.1.1" and "$A.1.1.1" both name
// 10.1.1.1), which a resolver cannot misread as octal or as a host name.
QString DottedQuadAddress(const QString& text);
