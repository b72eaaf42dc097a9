#include "bridge/DottedQuad.h"

#include "platform/Numbers.h"

#include <QStringList>
#include <algorithm>

namespace {

constexpr int partCount = 4;
constexpr int notANumber = 256;

// Splits at the first three dots only; a missing dot leaves an empty part, and any further
// dot stays inside the last part, where it makes that part no number.
QStringList splitIntoParts(const QString& text)
{
    QString rest = text;
    QStringList parts;
    for (int i = 0; i < partCount - 1; ++i) {
        const qsizetype dot = rest.indexOf(u'.');
        if (dot < 0) {
            parts.append(QString());
            continue;
        }
        parts.append(rest.left(dot));
        rest.remove(0, dot + 1);
    }
    parts.append(rest);
    return parts;
}

} // namespace

bool IsDottedQuad(const QString& text)
{
    const QStringList parts = splitIntoParts(text);
    return std::all_of(parts.cbegin(), parts.cend(), [](const QString& part) {
        const int value = StrToIntDef(part, notANumber);
        return value >= 0 && value <= 255;
    });
}

QString DottedQuadAddress(const QString& text)
{
    QStringList numbers;
    for (const QString& part : splitIntoParts(text))
        numbers.append(QString::number(StrToIntDef(part, notANumber)));
    return numbers.join(u'.');
}
