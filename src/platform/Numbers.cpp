/*
 * Parses decimal text, giving def when it is empty, malformed or beyond int.
 */
#include "platform/Numbers.h"

int StrToIntDef(const QString& text, int def)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : def;
}
