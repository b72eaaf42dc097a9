#include "traffic/MonitorLine.h"

#include <array>
#include <cstring>

namespace {
// Each byte's three characters, ready to copy: formatting by lookup keeps the line cheap
// next to the text control that shows it.
constexpr std::array<std::array<char, 3>, 256> hexTriplets()
{
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<std::array<char, 3>, 256> table{};
    for (int byte = 0; byte < 256; ++byte)
        table[byte] = {digits[byte >> 4], digits[byte & 15], ' '};
    return table;
}

constexpr auto HexTriplets = hexTriplets();
} // namespace

void AppendMonitorLine(QByteArrayView prefix, QByteArrayView block, QByteArray& out)
{
    const qsizetype start = out.size();
    out.resize(start + MonitorLineLength(prefix.size(), block.size()));
    char* cursor = out.data() + start;
    if (!prefix.isEmpty()) {
        std::memcpy(cursor, prefix.data(), prefix.size());
        cursor += prefix.size();
    }
    for (char byte : block) {
        std::memcpy(cursor, HexTriplets[static_cast<unsigned char>(byte)].data(), 3);
        cursor += 3;
    }
}

void FormatMonitorLine(QByteArrayView prefix, QByteArrayView block, QByteArray& line)
{
    line.resize(0);
    AppendMonitorLine(prefix, block, line);
}
