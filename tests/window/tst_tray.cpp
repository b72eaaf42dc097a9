// The tray icon, its menu and the hiding of the main window, where no notification area
// exists: hiding must then minimize, or the window would be lost.

#include "app/SharedTables.h"
#include "platform/IniFile.h"
#include "platform/Timer.h"
#include "support/FormFixture.h"
#include "support/ProgramRun.h"
#include "support/TestData.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QWheelEvent>
#include <QtTest>
#include <functional>

using FormAction = std::function<void(TForm1&)>;
Q_DECLARE_METATYPE(FormAction)

namespace {
// A spot of the client area that no control covers.
const QPoint FreeArea(250, 180);
// An interval the program never sets, to tell a count it left alone from one it restarted.
constexpr int ForeignInterval = 170000;

// Moves the pointer onto a spot by way of its neighbour: Qt drops a move that goes nowhere,
// and an earlier case may have left the pointer on that very spot.
void movePointerTo(TForm1& form, QPoint spot)
{
    QTest::mouseMove(form.windowHandle(), spot + QPoint(1, 1));
    QTest::mouseMove(form.windowHandle(), spot);
}

bool showForm(TForm1& form)
{
    form.show();
    return QTest::qWaitForWindowExposed(&form);
}

} // namespace

class TrayTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void iconLivesFromConstructionToShutdown();
    void hidingMinimizesWithoutNotificationArea_data();
    void hidingMinimizesWithoutNotificationArea();
    void pointerOverFreeAreaDrivesCountdown();
    void pointerOverControlsRestartsCountdown_data();
    void pointerOverControlsRestartsCountdown();
    void inputInControlsRestartsCountdown_data();
    void inputInControlsRestartsCountdown();
    void controlsKeepPressesAndDoubleClicks_data();
    void controlsKeepPressesAndDoubleClicks();
    void openCorvantisBringsWindowBack_data();
    void openCorvantisBringsWindowBack();
    void iconPressOpensMenuAtPointer_data();
    void iconPressOpensMenuAtPointer();
    void closeCorvantisEndsProgramWithOneShutdown_data();
    void closeCorvantisEndsProgramWithOneShutdown();
    void closeCorvantisWritesSettingsAndClosesLog();
};

void TrayTest::initTestCase()
{
    QVERIFY2(!QSystemTrayIcon::isSystemTrayAvailable(),
             "these cases are about a desktop without a notification area");
}

void TrayTest::iconLivesFromConstructionToShutdown()
{
    FormFixture fixture;
    TForm1& form = fixture.create();

    QVERIFY(form.TrayIcon->isVisible());
    QTRY_COMPARE(form.TrayIcon->toolTip(), QStringLiteral("Corvantis\nBridge closed"));
    QVERIFY(!form.TrayIcon->icon().isNull());
    QCOMPARE(form.TrayIcon->contextMenu(), form.PUInicio);

    form.RemoveTrayIcon();
    QVERIFY(!form.TrayIcon->isVisible());
    form.RemoveTrayIcon();
    QVERIFY(!form.TrayIcon->isVisible());
}

void TrayTest::hidingMinimizesWithoutNotificationArea_data()
{
    QTest::addColumn<FormAction>("hide");

    QTest::newRow("hide button") << FormAction(
        [](TForm1& form) { QTest::mouseClick(form.BHide, Qt::LeftButton); });
    QTest::newRow("double click on the free area") << FormAction([](TForm1& form) {
        QTest::mouseDClick(form.windowHandle(), Qt::LeftButton, {}, FreeArea);
    });
    QTest::newRow("hide timer") << FormAction([](TForm1& form) { form.TimerHide->fire(); });
}

void TrayTest::hidingMinimizesWithoutNotificationArea()
{
    QFETCH(FormAction, hide);

    FormFixture fixture;
    TForm1& form = fixture.create();
    QVERIFY(showForm(form));
    QVERIFY(form.TimerHide->isCounting());

    hide(form);

    QVERIFY(form.isVisible());
    QVERIFY(form.isMinimized());
    QVERIFY(!form.TimerHide->Enabled());
    QVERIFY(!form.TimerHide->isCounting());
}

void TrayTest::pointerOverFreeAreaDrivesCountdown()
{
    FormFixture fixture;
    TForm1& form = fixture.create();
    QVERIFY(showForm(form));
    QVERIFY(!form.childAt(FreeArea));
    form.TimerHide->setEnabled(false);
    form.TimerHide->setInterval(ForeignInterval);

    movePointerTo(form, FreeArea);
    QVERIFY(form.TimerHide->Enabled());
    QVERIFY(form.TimerHide->isCounting());
    QCOMPARE(form.TimerHide->Interval(), 180000);

    QTest::mousePress(form.windowHandle(), Qt::LeftButton, {}, FreeArea);
    QVERIFY(!form.TimerHide->Enabled());
    QVERIFY(!form.TimerHide->isCounting());
    QCOMPARE(form.TimerHide->Interval(), 180000);
    QTest::mouseRelease(form.windowHandle(), Qt::LeftButton, {}, FreeArea);
    QVERIFY(!form.TimerHide->Enabled());

    movePointerTo(form, FreeArea + QPoint(5, 3));
    QVERIFY(form.TimerHide->isCounting());
    QVERIFY(!form.isMinimized());
}

namespace {
// Controls of every kind, each with a spot on the control itself (null: its centre).
void addControlRows(bool activeToo)
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QPoint>("spot");

    const QList<std::pair<const char*, QPoint>> passive = {
        {"ToolBar1", {400, 25}}, {"ToolButton5", {}},     {"ServerSide", {84, 56}},
        {"ServerPortLabel", {}}, {"GroupBox1", {10, 56}}, {"RemoteIPLabel", {}},
        {"Image1", {}},          {"Image3", {}},          {"Image2", {}},
        {"Shape1", {}},          {"Shape2", {}},          {"SB", {}},
    };
    const QList<std::pair<const char*, QPoint>> active = {
        {"Conecta", {}},    {"BHide", {}},    {"ServerPortTCP", {}}, {"EDTCPDir", {}},
        {"RemotePort", {}}, {"ClearLog", {}}, {"VentanaLog", {}},
    };
    for (const auto& [name, spot] : passive)
        QTest::newRow(name) << QString::fromLatin1(name) << spot;
    if (activeToo) {
        for (const auto& [name, spot] : active)
            QTest::newRow(name) << QString::fromLatin1(name) << spot;
    }
}

// The spot in the window's coordinates, after checking that the control is what lies there.
QPoint spotOn(TForm1& form, const QString& name, QPoint spot)
{
    auto* control = form.findChild<QWidget*>(name);
    if (!control)
        qFatal("no control %s", qPrintable(name));
    const QPoint at = control->mapTo(&form, spot.isNull() ? control->rect().center() : spot);
    QWidget* hit = form.childAt(at);
    if (hit != control && !control->isAncestorOf(hit))
        qFatal("%s is not at the spot", qPrintable(name));
    return at;
}
} // namespace

void TrayTest::pointerOverControlsRestartsCountdown_data()
{
    addControlRows(true);
}

void TrayTest::pointerOverControlsRestartsCountdown()
{
    QFETCH(QString, control);
    QFETCH(QPoint, spot);

    FormFixture fixture;
    TForm1& form = fixture.create();
    QVERIFY(showForm(form));
    const QPoint at = spotOn(form, control, spot);
    form.TimerHide->setEnabled(false);
    form.TimerHide->setInterval(ForeignInterval);

    movePointerTo(form, at);

    QVERIFY(form.TimerHide->isCounting());
    QCOMPARE(form.TimerHide->Interval(), 180000);
}

void TrayTest::inputInControlsRestartsCountdown_data()
{
    QTest::addColumn<FormAction>("input");

    QTest::newRow("Tab to the next field")
        << FormAction([](TForm1&) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); });
    QTest::newRow("typing a digit")
        << FormAction([](TForm1&) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_7); });
    QTest::newRow("key through the window system")
        << FormAction([](TForm1& form) { QTest::keyClick(form.windowHandle(), Qt::Key_Tab); });
    QTest::newRow("click into a field")
        << FormAction([](TForm1& form) { QTest::mouseClick(form.RemotePort, Qt::LeftButton); });
    QTest::newRow("wheel over the address") << FormAction([](TForm1& form) {
        const QPointF centre = form.EDTCPDir->rect().center();
        QWheelEvent wheel(centre, form.EDTCPDir->mapToGlobal(centre), {}, {0, -120}, Qt::NoButton,
                          {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(form.EDTCPDir, &wheel);
    });
}

// The user is at the window whatever the input: a window left resting, or counting since long
// ago, counts the whole three minutes again from the last key or click.
void TrayTest::inputInControlsRestartsCountdown()
{
    QFETCH(FormAction, input);

    FormFixture fixture;
    TForm1& form = fixture.create();
    QVERIFY(showForm(form));
    form.activateWindow();
    form.ServerPortTCP->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), form.ServerPortTCP);
    form.TimerHide->setEnabled(false);
    form.TimerHide->setInterval(ForeignInterval);

    input(form);

    QVERIFY(form.TimerHide->isCounting());
    QCOMPARE(form.TimerHide->Interval(), 180000);
    QVERIFY(form.isVisible());
}

void TrayTest::controlsKeepPressesAndDoubleClicks_data()
{
    addControlRows(false);
}

void TrayTest::controlsKeepPressesAndDoubleClicks()
{
    QFETCH(QString, control);
    QFETCH(QPoint, spot);

    FormFixture fixture;
    TForm1& form = fixture.create();
    QVERIFY(showForm(form));
    const QPoint at = spotOn(form, control, spot);

    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, at);
    QVERIFY(form.TimerHide->isCounting());
    QTest::mouseDClick(form.windowHandle(), Qt::LeftButton, {}, at);
    QVERIFY(form.TimerHide->isCounting());
    QVERIFY(!form.isMinimized());
}

void TrayTest::openCorvantisBringsWindowBack_data()
{
    QTest::addColumn<FormAction>("putAway");
    QTest::addColumn<bool>("counting");
    QTest::addColumn<bool>("maximized");

    const FormAction hide = [](TForm1& form) {
        form.hide();
    };
    const FormAction minimize = [](TForm1& form) {
        form.showMinimized();
    };
    QTest::newRow("hidden") << hide << false << false;
    QTest::newRow("minimized") << minimize << false << false;
    QTest::newRow("minimized while counting") << minimize << true << false;
    QTest::newRow("visible while counting") << FormAction([](TForm1&) {}) << true << false;
    QTest::newRow("maximized, then minimized") << FormAction([](TForm1& form) {
        form.showMaximized();
        form.showMinimized();
    }) << false << true;
}

void TrayTest::openCorvantisBringsWindowBack()
{
    QFETCH(FormAction, putAway);
    QFETCH(bool, counting);
    QFETCH(bool, maximized);

    FormFixture fixture;
    TForm1& form = fixture.create();
    QVERIFY(showForm(form));
    putAway(form);
    form.TimerHide->setEnabled(counting);

    form.OpenCorvantis1->trigger();

    QVERIFY(form.isVisible());
    QVERIFY(!form.isMinimized());
    QCOMPARE(form.isMaximized(), maximized);
    QCOMPARE(form.TimerHide->Enabled(), counting);
    QCOMPARE(form.TimerHide->isCounting(), counting);
    QCOMPARE(form.TimerHide->Interval(), 180000);
}

void TrayTest::iconPressOpensMenuAtPointer_data()
{
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<bool>("windowShown");
    QTest::addColumn<bool>("opens");

    // The icon opens its context menu on a right press itself (tst_trayxvfb presses it), and
    // only then tells of the press: the handler must not open the menu a second time.
    QTest::newRow("left press, window hidden") << QSystemTrayIcon::Trigger << false << true;
    QTest::newRow("right press, window hidden") << QSystemTrayIcon::Context << false << false;
    QTest::newRow("left press, window shown") << QSystemTrayIcon::Trigger << true << true;
    QTest::newRow("right press, window shown") << QSystemTrayIcon::Context << true << false;
    QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << false << false;
    QTest::newRow("middle button") << QSystemTrayIcon::MiddleClick << false << false;
    QTest::newRow("unknown") << QSystemTrayIcon::Unknown << true << false;
}

void TrayTest::iconPressOpensMenuAtPointer()
{
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(bool, windowShown);
    QFETCH(bool, opens);

    FormFixture fixture;
    TForm1& form = fixture.create();
    if (windowShown)
        QVERIFY(showForm(form));
    const QPoint pointer(300, 200);
    QCursor::setPos(pointer);
    QSignalSpy shown(form.PUInicio, &QMenu::aboutToShow);

    emit form.TrayIcon->activated(reason);

    QCOMPARE(shown.count(), opens ? 1 : 0);
    QCOMPARE(form.PUInicio->isVisible(), opens);
    if (opens)
        QCOMPARE(form.PUInicio->pos(), pointer);
    QCOMPARE(form.isVisible(), windowShown);
    form.PUInicio->hide();
}

void TrayTest::closeCorvantisEndsProgramWithOneShutdown_data()
{
    QTest::addColumn<FormAction>("putAway");

    QTest::newRow("visible") << FormAction([](TForm1&) {});
    QTest::newRow("hidden") << FormAction([](TForm1& form) { form.hide(); });
    QTest::newRow("minimized") << FormAction([](TForm1& form) { form.showMinimized(); });
}

void TrayTest::closeCorvantisEndsProgramWithOneShutdown()
{
    QFETCH(FormAction, putAway);

    FormFixture fixture;
    fixture.writeMarkedLanguageFile(0);
    TForm1& form = fixture.create();
    QVERIFY(showForm(form));
    putAway(form);
    // Every run of the shutdown steps reports the settings file it cannot write: the
    // reports count the runs.
    QVERIFY(QDir().mkpath(fixture.path("corvantis.INI")));

    const int exitCode = runUntilProgramEnds([&form] { form.CloseCorvantis1->trigger(); }, 10000);
    QCOMPARE(exitCode, 0);
    QVERIFY(!form.isVisible());
    fixture.destroy();

    QCOMPARE(fixture.errors, QStringList{QStringLiteral("M2")});
}

void TrayTest::closeCorvantisWritesSettingsAndClosesLog()
{
    FormFixture fixture;
    TForm1& form = fixture.create();
    QVERIFY(showForm(form));
    form.hide();
    form.ServerPortTCP->setText(QStringLiteral("2345"));
    form.LogClick();
    QCOMPARE(descriptorsOpenIn(fixture.path("Log")), 1);

    QCOMPARE(runUntilProgramEnds([&form] { form.CloseCorvantis1->trigger(); }, 10000), 0);
    fixture.destroy();

    QCOMPARE(descriptorsOpenIn(fixture.path("Log")), 0);
    const TIniFile ini(fixture.path("corvantis.INI"));
    QCOMPARE(ini.ReadString("Form1", "ServerPortTCP.Text", "?"), QStringLiteral("2345"));
    QVERIFY(fixture.errors.isEmpty());
}

QTEST_MAIN(TrayTest)
#include "tst_tray.moc"
