#include "traffic/MonitorLine.h"

#include <array>
#include <bit>
#include <cstdint>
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

// The same three characters as the low 24 bits of a word, in the order a little-endian store
// writes them.
constexpr std::array<std::uint64_t, 256> hexTripletWords()
{
    std::array<std::uint64_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        for (int i = 0; i < 3; ++i)
            table[byte] |= std::uint64_t(static_cast<unsigned char>(HexTriplets[byte][i]))
                           << (8 * i);
    }
    return table;
}

constexpr auto HexTripletWords = hexTripletWords();

// Eight bytes become 24 characters in three whole-word stores instead of eight three-byte
// copies: a recording writes three characters for every relayed byte, so this loop sets much
// of its pace.
char* appendEightTriplets(const unsigned char* bytes, char* cursor)
{
    const auto triplet = [bytes](int i) {
        return HexTripletWords[bytes[i]];
    };
    // Stored one by one: gathered into an array first, they would be read back as a whole
    // before the stores completed, which stalls the processor.
    const auto store = [&cursor](std::uint64_t word) {
        std::memcpy(cursor, &word, sizeof word);
        cursor += sizeof word;
    };
    store(triplet(0) | triplet(1) << 24 | triplet(2) << 48);
    store(triplet(2) >> 16 | triplet(3) << 8 | triplet(4) << 32 | triplet(5) << 56);
    store(triplet(5) >> 8 | triplet(6) << 16 | triplet(7) << 40);
    return cursor;
}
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
    const auto* bytes = reinterpret_cast<const unsigned char*>(block.data());
    qsizetype done = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; done + 8 <= block.size(); done += 8)
            cursor = appendEightTriplets(bytes + done, cursor);
    }
    for (; done < block.size(); ++done) {
        std::memcpy(cursor, HexTriplets[bytes[done]].data(), 3);
        cursor += 3;
    }
}

void FormatMonitorLine(QByteArrayView prefix, QByteArrayView block, QByteArray& line)
{
    line.resize(0);
    AppendMonitorLine(prefix, block, line);
}
