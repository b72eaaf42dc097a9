// Fitting a stored window placement to the screens, side by side as a desktop arranges them.

#include "platform/WindowPlacement.h"

#include <QtTest>

// Lets the type travel through the test table, which stores its cells as QVariant. It has to stand
// outside any namespace and before the first use as a column.
Q_DECLARE_METATYPE(StoredPlacement)

namespace {
const QSize Design(536, 284);
// The smallest outer size the window can take.
const QSize Minimum(120, 60);
// A primary screen with a panel along its bottom, and a second screen to its right.
const QRect Primary(0, 0, 1920, 1050);
// Starts where the primary ends and is 26 pixels shorter; together they are 3200 wide.
const QRect Second(1920, 0, 1280, 1024);
const QPoint AnyPlace(-1, -1);
} // namespace

// Needs no display: the table hands stored values and fixed screen rectangles to FitPlacement()
// and compares the result.
class WindowPlacementTest : public QObject {
    Q_OBJECT

private slots:
    void fitsToScreens_data();
    void fitsToScreens();
    void withoutScreensKeepsDesign();
};

void WindowPlacementTest::fitsToScreens_data()
{
    QTest::addColumn<StoredPlacement>("stored");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("position");

    QTest::newRow("nothing stored") << StoredPlacement{} << Design << AnyPlace;
    QTest::newRow("on the second screen")
        << StoredPlacement{2000, 100, 700, 500} << QSize(700, 500) << QPoint(2000, 100);
    // The window would span 1700 to 2400. It moves to the primary, which holds its corner,
    // although 480 of its 700 pixels lie on the second screen.
    QTest::newRow("across the screens' border")
        << StoredPlacement{1700, 100, 700, 500} << QSize(700, 500) << QPoint(1920 - 700, 100);
    // A height of 1040 would fit the primary, but the second screen's 1024 applies.
    QTest::newRow("taller than the second screen")
        << StoredPlacement{2000, 0, 700, 1040} << QSize(700, 1024) << QPoint(2000, 0);
    QTest::newRow("beyond the second screen's bottom, on no screen")
        << StoredPlacement{2500, 1030, std::nullopt, std::nullopt} << Design
        << QPoint(2500, 1024 - Design.height());
    QTest::newRow("only the top stored")
        << StoredPlacement{std::nullopt, 300, std::nullopt, std::nullopt} << Design
        << QPoint(0, 300);
    QTest::newRow("far beyond every screen")
        << StoredPlacement{-20000, 40000, 700, 500} << QSize(700, 500) << AnyPlace;
    // One past the limit of 6400. Just the width falls back to the design; the height of 500
    // stays.
    QTest::newRow("over twice the desktop's width")
        << StoredPlacement{0, 0, 2 * 3200 + 1, 500} << QSize(Design.width(), 500) << QPoint(0, 0);
    QTest::newRow("below the designed size, as the user left it")
        << StoredPlacement{0, 0, 402, 225} << QSize(402, 225) << QPoint(0, 0);
    QTest::newRow("below the smallest size")
        << StoredPlacement{0, 0, 100, 20} << Minimum << QPoint(0, 0);
    // Lengths are raised separately: 59 becomes 60 and 200 stays.
    QTest::newRow("one length below the smallest size")
        << StoredPlacement{0, 0, 200, 59} << QSize(200, 60) << QPoint(0, 0);
}

void WindowPlacementTest::fitsToScreens()
{
    QFETCH(StoredPlacement, stored);
    QFETCH(QSize, size);
    QFETCH(QPoint, position);

    const FittedPlacement fitted = FitPlacement(stored, Design, Minimum, {Primary, Second});

    QCOMPARE(fitted.size, size);
    // A placement without a position matches the rows that expect AnyPlace.
    QCOMPARE(fitted.position.value_or(AnyPlace), position);
}

void WindowPlacementTest::withoutScreensKeepsDesign()
{
    // With no screen to measure against, even the stored position is dropped.
    const FittedPlacement fitted = FitPlacement({10, 10, 5000, 5000}, Design, Minimum, {});

    QCOMPARE(fitted.size, Design);
    QVERIFY(!fitted.position);
}

QTEST_GUILESS_MAIN(WindowPlacementTest)
#include "tst_windowplacement.moc"
