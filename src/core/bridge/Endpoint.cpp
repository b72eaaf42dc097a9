/*
 * Unreadable text becomes 0 first, so one range check rejects it too; 65535 passes, 65536 gives 0.
 */
#include "bridge/Endpoint.h"

#include "platform/Numbers.h"

namespace {
constexpr int HighestPort = 65535;

} // namespace

int PortNumber(const QString& text)
{
    const int port = StrToIntDef(text, 0);
    return port > 0 && port <= HighestPort ? port : 0;
}
