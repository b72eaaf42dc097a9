#include "traffic/MonitorLine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {
constexpr char HexDigits[] = "0123456789ABCDEF";

// Each byte's three characters, ready to copy: formatting by lookup keeps the line cheap
// next to the text control that shows it.
constexpr std::array<std::array<char, 3>, 256> hexTriplets()
{
    std::array<std::array<char, 3>, 256> table{};
    for (int byte = 0; byte < 256; ++byte)
        table[byte] = {HexDigits[byte >> 4], HexDigits[byte & 15], ' '};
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
// A byte shuffle writes zero where its mask byte has the high bit set.
constexpr char ShuffledInAsZero = char(0x80);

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
    TripletShuffles shuffles;
    for (int position = 0; position < 48; ++position) {
        const int byte = position / 3;
        const int digit = position % 3;
        const int part = position / 16;
        const int slot = position % 16;
        const char source = char(2 * (byte % 8) + digit);
        const bool isSpace = digit == 2;
        shuffles.fromFirst[part][slot] = !isSpace && byte < 8 ? source : ShuffledInAsZero;
        shuffles.fromSecond[part][slot] = !isSpace && byte >= 8 ? source : ShuffledInAsZero;
        shuffles.spaces[part][slot] = isSpace ? ' ' : 0;
    }
    return shuffles;
}

constexpr TripletShuffles TripletShuffleMasks = tripletShuffles();

constexpr bool takesNothing(const std::array<char, 16>& shuffle)
{
    return std::all_of(shuffle.begin(), shuffle.end(),
                       [](char from) { return from == ShuffledInAsZero; });
}
// The first 16 characters belong to bytes 0-5 and the last 16 to bytes 10-15, so each of them
// needs one register only.
static_assert(takesNothing(TripletShuffleMasks.fromSecond[0]) &&
              takesNothing(TripletShuffleMasks.fromFirst[2]));

__m128i load16(const void* from)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(from));
}

void store16(char* to, __m128i chars)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), chars);
}

// Sixteen bytes become 48 characters in three stores, with well under half the instructions a
// byte of the word-at-a-time loop. Byte shuffles came with SSSE3, which a few early x86-64
// processors lack; they keep the word-at-a-time loop. Returns how many bytes it formatted.
__attribute__((target("ssse3"))) qsizetype appendSixteensWithShuffles(const unsigned char* bytes,
                                                                      qsizetype size, char*& cursor)
{
    const TripletShuffles& masks = TripletShuffleMasks;
    const __m128i digits = load16(HexDigits);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i firstToPart0 = load16(masks.fromFirst[0].data());
    const __m128i firstToPart1 = load16(masks.fromFirst[1].data());
    const __m128i secondToPart1 = load16(masks.fromSecond[1].data());
    const __m128i secondToPart2 = load16(masks.fromSecond[2].data());
    const __m128i spacesOfPart0 = load16(masks.spaces[0].data());
    const __m128i spacesOfPart1 = load16(masks.spaces[1].data());
    const __m128i spacesOfPart2 = load16(masks.spaces[2].data());
    qsizetype done = 0;
    for (; done + 16 <= size; done += 16) {
        const __m128i block = load16(bytes + done);
        const __m128i high =
            _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(block, 4), nibble));
        const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(block, nibble));
        const __m128i first = _mm_unpacklo_epi8(high, low);
        const __m128i second = _mm_unpackhi_epi8(high, low);
        store16(cursor, _mm_or_si128(_mm_shuffle_epi8(first, firstToPart0), spacesOfPart0));
        store16(cursor + 16, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(first, firstToPart1),
                                                       _mm_shuffle_epi8(second, secondToPart1)),
                                          spacesOfPart1));
        store16(cursor + 32, _mm_or_si128(_mm_shuffle_epi8(second, secondToPart2), spacesOfPart2));
        cursor += 48;
    }
    return done;
}

__attribute__((target("avx2"))) __m256i inBothHalves(const char* sixteen)
{
    return _mm256_broadcastsi128_si256(load16(sixteen));
}

// Thirty-two bytes at a time, each half of the registers doing what the sixteen-byte loop does
// for its sixteen bytes: with half the instructions per byte again, the text costs little more
// than copying it. The halves' characters are put back in order across the halves before the
// stores. Returns how many bytes it formatted.
__attribute__((target("avx2"))) qsizetype
appendThirtyTwosWithShuffles(const unsigned char* bytes, qsizetype size, char*& cursor)
{
    const TripletShuffles& masks = TripletShuffleMasks;
    const __m256i digits = inBothHalves(HexDigits);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i firstToPart0 = inBothHalves(masks.fromFirst[0].data());
    const __m256i firstToPart1 = inBothHalves(masks.fromFirst[1].data());
    const __m256i secondToPart1 = inBothHalves(masks.fromSecond[1].data());
    const __m256i secondToPart2 = inBothHalves(masks.fromSecond[2].data());
    const __m256i spacesOfPart0 = inBothHalves(masks.spaces[0].data());
    const __m256i spacesOfPart1 = inBothHalves(masks.spaces[1].data());
    const __m256i spacesOfPart2 = inBothHalves(masks.spaces[2].data());
    qsizetype done = 0;
    for (; done + 32 <= size; done += 32) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + done));
        const __m256i high =
            _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(block, 4), nibble));
        const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(block, nibble));
        const __m256i first = _mm256_unpacklo_epi8(high, low);
        const __m256i second = _mm256_unpackhi_epi8(high, low);
        // Each holds one part of the first sixteen bytes' characters and the same part of the
        // second sixteen's.
        const __m256i part0 =
            _mm256_or_si256(_mm256_shuffle_epi8(first, firstToPart0), spacesOfPart0);
        const __m256i part1 =
            _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(first, firstToPart1),
                                            _mm256_shuffle_epi8(second, secondToPart1)),
                            spacesOfPart1);
        const __m256i part2 =
            _mm256_or_si256(_mm256_shuffle_epi8(second, secondToPart2), spacesOfPart2);
        auto* to = reinterpret_cast<__m256i*>(cursor);
        _mm256_storeu_si256(to, _mm256_permute2x128_si256(part0, part1, 0x20));
        _mm256_storeu_si256(to + 1, _mm256_permute2x128_si256(part2, part0, 0x30));
        _mm256_storeu_si256(to + 2, _mm256_permute2x128_si256(part1, part2, 0x31));
        cursor += 96;
    }
    return done;
}

// Formats the whole sixteens at the start of the block where the processor can; returns how
// many bytes it formatted.
qsizetype appendSixteensOfTriplets(const unsigned char* bytes, qsizetype size, char*& cursor)
{
    static const int widest = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? 32 : __builtin_cpu_supports("ssse3") ? 16 : 0;
    }();
    qsizetype done = widest == 32 ? appendThirtyTwosWithShuffles(bytes, size, cursor) : 0;
    if (widest >= 16)
        done += appendSixteensWithShuffles(bytes + done, size - done, cursor);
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

QByteArray UndeliveredNote(QByteArrayView peer, qint64 bytes)
{
    QByteArray note = peer.toByteArray();
    if (!note.isEmpty())
        note += ' ';
    return note + '(' + QByteArray::number(bytes) + " bytes not delivered)";
}
