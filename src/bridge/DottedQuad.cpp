/*
 * Returns false for whatever text it is given, without reading it.
 */
#include "bridge/DottedQuad.h"

bool IsDottedQuad(const QString&)
{
    return false;
}
