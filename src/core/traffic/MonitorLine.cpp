#include "traffic/MonitorLine.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__) && defined(__GNUC__)
// Where each of the 48 characters of sixteen bytes comes from. The bytes' digit pairs lie in
// two registers, pairs of bytes 0-7 in the first and of bytes 8-15 in the second; a character
// of the other register, and every third character (the space), is shuffled in as zero.
struct TripletShuffles {
    alignas(16) std::array<std::array<char, 16>, 3> fromFirst{};
    alignas(16) std::array<std::array<char, 16>, 3> fromSecond{};
    alignas(16) std::array<std::array<char, 16>, 3> spaces{};
};

constexpr TripletShuffles tripletShuffles()
{
    constexpr char zero = char(0x80);
    TripletShuffles shuffles;
    for (int position = 0; position < 48; ++position) {
        const int byte = position / 3;
        const int digit = position % 3;
        const int part = position / 16;
        const int slot = position % 16;
        const char source = char(2 * (byte % 8) + digit);
        const bool isSpace = digit == 2;
        shuffles.fromFirst[part][slot] = !isSpace && byte < 8 ? source : zero;
        shuffles.fromSecond[part][slot] = !isSpace && byte >= 8 ? source : zero;
        shuffles.spaces[part][slot] = isSpace ? ' ' : 0;
    }
    return shuffles;
}

constexpr TripletShuffles TripletShuffleMasks = tripletShuffles();

__m128i load16(const void* from)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(from));
}

// Sixteen bytes become 48 characters in three stores, four times fewer instructions a byte than
// the word-at-a-time loop. Byte shuffles came with SSSE3, which a few early x86-64 processors
// lack; they keep the word-at-a-time loop.
__attribute__((target("ssse3"))) char* appendSixteenTriplets(const unsigned char* bytes,
                                                             char* cursor)
{
    const __m128i digits = load16("0123456789ABCDEF");
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i block = load16(bytes);
    const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(block, 4), nibble));
    const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(block, nibble));
    const __m128i first = _mm_unpacklo_epi8(high, low);
    const __m128i second = _mm_unpackhi_epi8(high, low);
    for (int part = 0; part < 3; ++part) {
        const __m128i chars = _mm_or_si128(
            _mm_or_si128(
                _mm_shuffle_epi8(first, load16(TripletShuffleMasks.fromFirst[part].data())),
                _mm_shuffle_epi8(second, load16(TripletShuffleMasks.fromSecond[part].data()))),
            load16(TripletShuffleMasks.spaces[part].data()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cursor), chars);
        cursor += 16;
    }
    return cursor;
}

// Formats the whole sixteens at the start of the block where the processor can; returns how
// many bytes it formatted.
qsizetype appendSixteensOfTriplets(const unsigned char* bytes, qsizetype size, char*& cursor)
{
    static const bool hasByteShuffles = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    if (!hasByteShuffles)
        return 0;
    qsizetype done = 0;
    for (; done + 16 <= size; done += 16)
        cursor = appendSixteenTriplets(bytes + done, cursor);
    return done;
}
#else
qsizetype appendSixteensOfTriplets(const unsigned char*, qsizetype, char*&)
{
    return 0;
}
#endif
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
    qsizetype done = appendSixteensOfTriplets(bytes, block.size(), cursor);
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
