// The date and time texts of the CSV log, compared with what a reader of each locale
// expects to see: a four-digit year, and no time-zone name.

#include "platform/Clock.h"

#include <QLocale>
#include <QTest>

class TestClock : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void textsFollowTheLocale_data();
    void textsFollowTheLocale();
};

// Qt Test runs this after each data row, also after one whose comparison failed and returned
// early, so the default locale of one row does not reach the next.
void TestClock::cleanup()
{
    QLocale::setDefault(QLocale::c());
}

void TestClock::textsFollowTheLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");

    // Day and month differ and are below ten, so both a swapped order and zero padding show:
    // 5/3/2026 in Spanish, 3/5/2026 in American, 05.03.2026 in German.
    const QDateTime morning(QDate(2026, 3, 5), QTime(9, 4, 7));
    // An hour past noon tells the 24-hour clock from the 12-hour one: 21:45:59 against 9:45:59 PM.
    const QDateTime evening(QDate(2026, 12, 16), QTime(21, 45, 59));
    const QLocale spanish(QLocale::Spanish, QLocale::Spain);
    const QLocale german(QLocale::German, QLocale::Germany);
    const QLocale american(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("Spanish morning") << spanish << morning << "5/3/2026"
                                     << "9:04:07";
    QTest::newRow("Spanish evening") << spanish << evening << "16/12/2026"
                                     << "21:45:59";
    QTest::newRow("German") << german << morning << "05.03.2026"
                            << "09:04:07";
    QTest::newRow("American morning") << american << morning << "3/5/2026"
                                      << "9:04:07 AM";
    QTest::newRow("American evening") << american << evening << "12/16/2026"
                                      << "9:45:59 PM";
}

void TestClock::textsFollowTheLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(QDateTime, moment);
    QFETCH(QString, date);
    QFETCH(QString, time);

    // The two calls below are given only the moment, so the row's locale reaches them as the
    // default of the whole process.
    QLocale::setDefault(locale);
    QCOMPARE(Clock::DateText(moment), date);
    QCOMPARE(Clock::TimeText(moment), time);
}

QTEST_GUILESS_MAIN(TestClock)
#include "tst_clock.moc"
