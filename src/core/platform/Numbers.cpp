#include "platform/Numbers.h"

#include <QStringView>
#include <limits>
#include <optional>

namespace {

// Only ASCII digits count: a user who types Arabic-Indic or full-width digits has not
// typed a port number the rest of the program can use.
int digitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    int value = -1;
    if (u >= u'0' && u <= u'9') {
        value = u - u'0';
    } else if (u >= u'a' && u <= u'f') {
        value = u - u'a' + 10;
    } else if (u >= u'A' && u <= u'F') {
        value = u - u'A' + 10;
    }
    return value < base ? value : -1;
}

// The hexadecimal prefix at the start of digits, or 0 when there is none.
qsizetype hexPrefixLength(QStringView digits)
{
    if (digits.startsWith(u'$') || digits.startsWith(u'x') || digits.startsWith(u'X')) {
        return 1;
    }
    if (digits.startsWith(u"0x") || digits.startsWith(u"0X")) {
        return 2;
    }
    return 0;
}

// Up to 32 bits; the caller reinterprets them as a signed value, so "$FFFFFFFF" is -1.
std::optional<quint32> readHex(QStringView digits)
{
    if (digits.isEmpty()) {
        return std::nullopt;
    }
    quint32 value = 0;
    for (const QChar c : digits) {
        const int digit = digitValue(c, 16);
        if (digit < 0 || (value & 0xF0000000u) != 0) {
            return std::nullopt;
        }
        value = (value << 4) | quint32(digit);
    }
    return value;
}

// The magnitude of a decimal number, as long as the signed result fits in 32 bits.
std::optional<qint64> readDecimal(QStringView digits, bool negative)
{
    if (digits.isEmpty()) {
        return std::nullopt;
    }
    const qint64 limit = negative ? -qint64(std::numeric_limits<int>::min())
                                  : qint64(std::numeric_limits<int>::max());
    qint64 value = 0;
    for (const QChar c : digits) {
        const int digit = digitValue(c, 10);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 10 + digit;
        if (value > limit) {
            return std::nullopt;
        }
    }
    return value;
}

} // namespace

int StrToIntDef(const QString& text, int def)
{
    QStringView rest(text);
    while (rest.startsWith(u' ')) {
        rest = rest.mid(1);
    }
    bool negative = false;
    if (rest.startsWith(u'+') || rest.startsWith(u'-')) {
        negative = rest.front() == u'-';
        rest = rest.mid(1);
    }
    if (const qsizetype prefix = hexPrefixLength(rest); prefix > 0) {
        const std::optional<quint32> bits = readHex(rest.mid(prefix));
        if (!bits) {
            return def;
        }
        // Negation happens on the 32-bit pattern, so "-$80000000" wraps to itself.
        return static_cast<int>(negative ? 0u - *bits : *bits);
    }
    const std::optional<qint64> magnitude = readDecimal(rest, negative);
    if (!magnitude) {
        return def;
    }
    return static_cast<int>(negative ? -*magnitude : *magnitude);
}
