#include "traffic/LogFormat.h"

#include <QRegularExpression>

QString LogFormat::DateFormat(const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return format;
}

// Some locales put the zone in brackets ("H:mm:ss (t)" in Spain), which must go with it.
QString LogFormat::TimeFormat(const QLocale& locale)
{
    static const QRegularExpression zone(QStringLiteral("\\s*\\(?t+\\)?\\s*"));
    return locale.timeFormat(QLocale::LongFormat).replace(zone, QString()).trimmed();
}
