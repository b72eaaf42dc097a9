// The tray icon in a real notification area: the test starts an X server of its own with
// trayer as the notification area, runs itself again on that display, and presses the icon
// and the menu items with real pointer events from xdotool.

#include "app/SharedTables.h"
#include "platform/Timer.h"
#include "support/Command.h"
#include "support/FormFixture.h"
#include "support/PanelServer.h"
#include "support/ProgramRun.h"
#include "support/TestData.h"
#include "support/TestDisplay.h"
#include "window/platform/MessageBox.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>
#include <functional>

using FormAction = std::function<void(TForm1&)>;
// Registers the callable type with Qt's meta-type system, through which addColumn and QFETCH check
// and hand over the values of a data column. The rows below can then carry code to run and not
// just values.
Q_DECLARE_METATYPE(FormAction)

namespace {
// Set in the environment of the run on the test's own display.
const char* const OnDisplayVariable = "CORVANTIS_TRAY_ON_DISPLAY";
// Checked together before anything starts. xdotool is used only by the second run, but looking for
// it here turns a missing tool into a skip, not into a failure halfway through the cases.
const QStringList Tools = {QStringLiteral("Xvfb"), QStringLiteral("trayer"),
                           QStringLiteral("xdotool")};
// The upper limit of a wait, not a delay: a wait that uses it ends as soon as its condition holds.
constexpr int WaitMilliseconds = 15000;

} // namespace

// Starts the display and the notification area, then the cases on them.
class TrayDisplayLauncher : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void casesPassInRealNotificationArea();

private:
    // A member and not a local of initTestCase, because the second slot takes the environment for
    // the cases from the display that the first slot started.
    TestDisplay m_display;
};

// QtTest runs this slot first and leaves out the others when it skips or fails, so the cases are
// started only on a display that is up and has trayer as its client.
void TrayDisplayLauncher::initTestCase()
{
    // An empty text means that nothing is missing; otherwise it serves as the reason shown for the
    // skip.
    const QString missing = TestDisplay::missingTools(Tools);
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    QString failure;
    QVERIFY2(m_display.start(QSize(1024, 768), &failure), qPrintable(failure));
    // The display has to be up before a client can be started on it. Placed at the top left, the
    // icon leaves most of the screen free to its right and below. A menu opened at the icon then
    // has room and need not be shifted to fit, which the comparison of the menu's position with
    // the press relies on.
    QVERIFY2(m_display.startClient(QStringLiteral("trayer"),
                                   {QStringLiteral("--edge"), QStringLiteral("top"),
                                    QStringLiteral("--align"), QStringLiteral("left"),
                                    QStringLiteral("--widthtype"), QStringLiteral("request"),
                                    QStringLiteral("--height"), QStringLiteral("32")},
                                   &failure),
             qPrintable(failure));
}

void TrayDisplayLauncher::casesPassInRealNotificationArea()
{
    // Starts from the display's own environment, so the second run connects to that display and
    // not to the one this process was started on.
    QProcessEnvironment environment = m_display.environment();
    // insert replaces a value already there. A platform plugin chosen for this run, such as one
    // without a screen, would otherwise be inherited and the cases would have no notification
    // area.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // main asks only whether the variable is set, so the value itself does not matter. Without it
    // the second run would start a display and a run of its own again.
    environment.insert(QLatin1String(OnDisplayVariable), QStringLiteral("1"));
    // The limit of 240000 ms, four minutes, is for all the cases together. An empty text means
    // that they passed; any other text becomes the message of the failure.
    const QString casesFailure = runCasesAgain(environment, 240000);
    QVERIFY2(casesFailure.isEmpty(), qPrintable(casesFailure));
}

namespace {
// Runs xdotool to completion; the X server queues the events it makes until we read them.
bool xdotool(const QStringList& arguments)
{
    // True says no more than that xdotool ended with exit code 0. The press takes effect when the
    // event loop runs next, so callers follow it with a check that waits.
    return runCommand(QStringLiteral("xdotool"), arguments, {.timeoutMs = WaitMilliseconds})
               .exitCode == 0;
}

// Builds the arguments without running anything, so that a caller can also start the process
// without blocking. The point (16, 12) with button 3 gives "mousemove 16 12 click 3": a single run
// of xdotool moves the pointer first and then presses where it stands.
QStringList clickAt(QPoint point, int button)
{
    return {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
            QStringLiteral("click"), QString::number(button)};
}

// The window that shows the icon. The notification area takes it in and shows it some time
// after the icon is shown; until then its place is not where the pointer can press it.
QWindow* iconWindow()
{
    // The class is private to Qt and has no public header to cast to, so the window is known by
    // its class name among the top-level widgets.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qstrcmp(window->metaObject()->className(), "QSystemTrayIconSys") == 0)
            return window->windowHandle();
    }
    return nullptr;
}

// The icon's centre on the screen once the notification area shows the icon, or a null point.
QPoint iconCentre(const TForm1& form)
{
    // All three are needed: the window exists, the server has exposed it, and the icon has an
    // area. An icon not yet taken in fails one of them and is looked at again at the next poll.
    const auto shown = [&form] {
        const QWindow* window = iconWindow();
        return window && window->isExposed() && !form.TrayIcon->geometry().isEmpty();
    };
    // The geometry is read anew after the wait, since the icon gets its place only when it is
    // taken in. Callers test for the null point before they press.
    return QTest::qWaitFor(shown, WaitMilliseconds) ? form.TrayIcon->geometry().center() : QPoint();
}

// The menu lays its items out when it opens, so callers wait until it is visible before they ask
// for a centre. actionGeometry is relative to the menu, hence the mapping to the screen
// coordinates that xdotool takes.
QPoint itemCentre(const TForm1& form, QAction* item)
{
    return form.PUInicio->mapToGlobal(form.PUInicio->actionGeometry(item).center());
}

// Waits for exposure because show() returns before the X server has put the window on the screen.
// The cases then hide a window that was really there.
bool showForm(TForm1& form)
{
    form.show();
    return QTest::qWaitForWindowExposed(&form);
}

// The texts of the notification the tray icon shows now, or none.
QStringList notificationTexts()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // A balloon that is closed but not yet deleted is still a top-level widget, so one that is
        // not visible is passed over.
        if (qstrcmp(window->metaObject()->className(), "QBalloonTip") != 0 || !window->isVisible())
            continue;
        // Callers compare the whole list, in which the title comes first and the message second.
        QStringList texts;
        // The icon's label has no text.
        for (const QLabel* label : window->findChildren<QLabel*>()) {
            if (!label->text().isEmpty())
                texts << label->text();
        }
        return texts;
    }
    return {};
}

// Counts the notifications shown, however quickly one replaces the other.
class NotificationCounter : public QObject {
public:
    // A filter on the application sees the events of the other objects of this thread too, so
    // balloons created later need no registration.
    NotificationCounter() { qApp->installEventFilter(this); }
    ~NotificationCounter() override { qApp->removeEventFilter(this); }
    // Counts from the construction of the object. A notification shown earlier is not included, so
    // the place where a case creates the counter matters.
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Showing a balloon delivers a Show event to it at once. One that is replaced before the
        // next poll is therefore still counted, where notificationTexts would miss it.
        if (event->type() == QEvent::Show &&
            qstrcmp(watched->metaObject()->className(), "QBalloonTip") == 0)
            ++count;
        // False passes the event on to its receiver; true would swallow it and the balloon would
        // not be told that it is shown.
        return false;
    }
};
} // namespace

// The cases themselves, on the display with the notification area.
class TrayOnDisplayTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void iconSitsInNotificationArea();
    void pressOnIconOpensMenu_data();
    void pressOnIconOpensMenu();
    void hidingHidesWhileIconShown_data();
    void hidingHidesWhileIconShown();
    void hidingMinimizesOnceIconRemoved();
    void openCorvantisBringsHiddenWindowBack();
    void trayAnswersDuringModalWindow_data();
    void trayAnswersDuringModalWindow();
    void closeCorvantisEndsProgramWithOneShutdown();
    void tipFollowsTheBridge();
    void panelLinkEndNotifiesOutOfSight_data();
    void panelLinkEndNotifiesOutOfSight();
    void unansweredOpeningAtStartNotifiesTimeOut();
    void flappingPanelNotifiesOncePerOutage();
    void startHiddenKeepsWindowInNotificationArea();
};

void TrayOnDisplayTest::initTestCase()
{
    // trayer was only started by the launcher and claims the notification area some time later. If
    // it never does, this fails and QtTest leaves the cases out.
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), WaitMilliseconds);
}

void TrayOnDisplayTest::iconSitsInNotificationArea()
{
    FormFixture fixture;
    TForm1& form = fixture.create();

    // The form has not been shown here: the icon appears with the form's creation and does not
    // depend on the window.
    QVERIFY(form.TrayIcon->isVisible());
    const QPoint centre = iconCentre(form);
    QVERIFY(!centre.isNull());
    QVERIFY(form.screen()->geometry().contains(centre));
    QTRY_COMPARE(form.TrayIcon->toolTip(), QStringLiteral("Corvantis\nBridge closed"));
}

void TrayOnDisplayTest::pressOnIconOpensMenu_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<bool>("opens");

    // xdotool takes the X button numbers: 1 is left, 2 is middle and 3 is right.
    QTest::newRow("left") << 1 << QSystemTrayIcon::Trigger << true;
    QTest::newRow("right") << 3 << QSystemTrayIcon::Context << true;
    // The middle button is reported like the others but must leave the menu closed.
    QTest::newRow("middle") << 2 << QSystemTrayIcon::MiddleClick << false;
}

void TrayOnDisplayTest::pressOnIconOpensMenu()
{
    QFETCH(int, button);
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(bool, opens);

    FormFixture fixture;
    TForm1& form = fixture.create();
    const QPoint icon = iconCentre(form);
    QVERIFY(!icon.isNull());
    // Has to listen before the press, or the signal could go by uncounted.
    QSignalSpy activated(form.TrayIcon, &QSystemTrayIcon::activated);

    QVERIFY(xdotool(clickAt(icon, button)));

    QTRY_COMPARE_WITH_TIMEOUT(activated.count(), 1, WaitMilliseconds);
    QCOMPARE(activated.at(0).at(0).value<QSystemTrayIcon::ActivationReason>(), reason);
    // Compared without another wait: once the signal has been counted, the menu must already be
    // open or stay closed.
    QCOMPARE(form.PUInicio->isVisible(), opens);
    if (opens)
        QCOMPARE(form.PUInicio->pos(), icon);
    // An open popup menu holds the pointer, so it is closed and seen to be closed before the form
    // is destroyed.
    form.PUInicio->hide();
    QTRY_VERIFY(!form.PUInicio->isVisible());
}

void TrayOnDisplayTest::hidingHidesWhileIconShown_data()
{
    QTest::addColumn<FormAction>("hide");

    QTest::newRow("hide button") << FormAction(
        [](TForm1& form) { QTest::mouseClick(form.BHide, Qt::LeftButton); });
    // Sent to the window and not to a widget, so the click is delivered to whatever lies at (250,
    // 180), as a user's would be. This needs the window handle, which exists because the case
    // shows the form first.
    QTest::newRow("double click on the free area") << FormAction([](TForm1& form) {
        QTest::mouseDClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(250, 180));
    });
    // Fires the timer by hand, so the case need not wait for its interval.
    QTest::newRow("hide timer") << FormAction([](TForm1& form) { form.TimerHide->fire(); });
}

void TrayOnDisplayTest::hidingHidesWhileIconShown()
{
    QFETCH(FormAction, hide);

    FormFixture fixture;
    TForm1& form = fixture.create();
    QVERIFY(showForm(form));
    // The icon must really be in the notification area before the form hides; this is the
    // condition that separates the case from the one with the icon removed.
    QVERIFY(!iconCentre(form).isNull());

    hide(form);

    QVERIFY(!form.isVisible());
    // Tells hidden from minimized, which is the outcome expected without an icon.
    QVERIFY(!form.isMinimized());
    QVERIFY(!form.TimerHide->Enabled());
}

void TrayOnDisplayTest::hidingMinimizesOnceIconRemoved()
{
    FormFixture fixture;
    TForm1& form = fixture.create();
    QVERIFY(showForm(form));
    // With no icon left, a hidden window would have nothing to bring it back, so the same click
    // has to minimize instead.
    form.RemoveTrayIcon();

    form.BHideClick();

    // Qt counts a minimized window as visible, so both checks hold together; a hidden window would
    // fail this one.
    QVERIFY(form.isVisible());
    QVERIFY(form.isMinimized());
    QVERIFY(!form.TimerHide->Enabled());
}

void TrayOnDisplayTest::openCorvantisBringsHiddenWindowBack()
{
    FormFixture fixture;
    TForm1& form = fixture.create();
    QVERIFY(showForm(form));
    form.BHideClick();
    QVERIFY(!form.isVisible());
    const QPoint icon = iconCentre(form);
    QVERIFY(!icon.isNull());

    QVERIFY(xdotool(clickAt(icon, 1)));
    // The place of an item can be asked for only once the menu is open, so this wait has to come
    // before the second press.
    QTRY_VERIFY_WITH_TIMEOUT(form.PUInicio->isVisible(), WaitMilliseconds);
    QVERIFY(xdotool(clickAt(itemCentre(form, form.OpenCorvantis1), 1)));

    QTRY_VERIFY_WITH_TIMEOUT(form.isVisible(), WaitMilliseconds);
    QVERIFY(!form.PUInicio->isVisible());
    // The activation is reported by the X server later than the show, so it gets a wait of its
    // own.
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &form, WaitMilliseconds);
    QVERIFY(!form.TimerHide->Enabled());
}

void TrayOnDisplayTest::trayAnswersDuringModalWindow_data()
{
    QTest::addColumn<FormAction>("openModal");

    QTest::newRow("language dialog") << FormAction([](TForm1& form) { form.BTLanguageClick(); });
    QTest::newRow("message box") << FormAction([](TForm1& form) {
        // With an empty handler ShowErrorMessage opens a real box, which is what the case needs.
        // The action runs after the fixture is created, so nothing the fixture sets up comes after
        // it.
        SetErrorMessageHandler({});
        ShowErrorMessage(&form, QStringLiteral("M0"));
    });
}

// With a modal window open and the window hidden by its timer meanwhile, the tray menu opens
// and brings the window back.
void TrayOnDisplayTest::trayAnswersDuringModalWindow()
{
    QFETCH(FormAction, openModal);

    FormFixture fixture;
    TForm1& form = fixture.create();
    QVERIFY(showForm(form));
    const QPoint icon = iconCentre(form);
    QVERIFY(!icon.isNull());

    // Results are kept in flags because a QVERIFY inside the callback would return from the
    // callback alone and leave the modal window open.
    bool modalShown = false;
    bool menuOpened = false;
    bool windowBack = false;
    // Queued before the modal window opens, because openModal returns only when that window is
    // closed. The callback runs in the window's own event loop, while the locals it captures by
    // reference are still alive.
    QTimer::singleShot(0, &form, [&] {
        const auto modal = [] {
            return qobject_cast<QDialog*>(QApplication::activeModalWidget());
        };
        modalShown =
            QTest::qWaitFor([&] { return modal() && modal()->isVisible(); }, WaitMilliseconds);
        // Each step runs only if the one before succeeded, so a failure does not wait out the
        // limits of the later steps.
        if (modalShown) {
            form.TimerHide->fire();
            menuOpened =
                !form.isVisible() && xdotool(clickAt(icon, 1)) &&
                QTest::qWaitFor([&] { return form.PUInicio->isVisible(); }, WaitMilliseconds);
        }
        if (menuOpened) {
            windowBack = xdotool(clickAt(itemCentre(form, form.OpenCorvantis1), 1)) &&
                         QTest::qWaitFor([&] { return form.isVisible(); }, WaitMilliseconds);
        }
        // Done after a failed step too: without closing the modal window openModal would not
        // return and the run would hang.
        form.PUInicio->hide();
        if (modal())
            modal()->done(QDialog::Rejected);
    });
    openModal(form);

    // Checked in the order of the steps, so the first failure names the step that went wrong.
    QVERIFY(modalShown);
    QVERIFY(menuOpened);
    QVERIFY(windowBack);
}

void TrayOnDisplayTest::closeCorvantisEndsProgramWithOneShutdown()
{
    FormFixture fixture;
    // Makes the program's messages short codes, so the report can be compared as "M2" whatever its
    // wording.
    fixture.writeMarkedLanguageFile(0);
    TForm1& form = fixture.create();
    QVERIFY(showForm(form));
    form.BHideClick();
    form.LogClick();
    QCOMPARE(descriptorsOpenIn(fixture.path("Log")), 1);
    // Every run of the shutdown steps reports the settings file it cannot write: the
    // reports count the runs.
    QVERIFY(QDir().mkpath(fixture.path("corvantis.INI")));
    const QPoint icon = iconCentre(form);
    QVERIFY(!icon.isNull());
    QVERIFY(xdotool(clickAt(icon, 3)));
    QTRY_VERIFY_WITH_TIMEOUT(form.PUInicio->isVisible(), WaitMilliseconds);

    // Declared outside the callback, so the process is still there after the callback has
    // returned.
    QProcess click;
    const int exitCode = runUntilProgramEnds(
        [&] {
            // Started without waiting: the press ends the program's event loop, which has to keep
            // running to receive it. A call that blocks until xdotool ends would hold that loop
            // up.
            click.start(QStringLiteral("xdotool"),
                        clickAt(itemCentre(form, form.CloseCorvantis1), 1));
        },
        WaitMilliseconds);
    // Lets xdotool finish first, since a QProcess destroyed while its program runs kills it.
    click.waitForFinished(WaitMilliseconds);
    QCOMPARE(exitCode, 0);
    QVERIFY(!form.isVisible());
    // Destroys the form before the counts, so a second run of the shutdown steps from its
    // destruction would show up in them.
    fixture.destroy();

    QCOMPARE(descriptorsOpenIn(fixture.path("Log")), 0);
    // A directory stands at the path of the settings file, so a save fails each time it is tried.
    // One "M2" therefore means one run; two runs would leave two entries.
    QCOMPARE(fixture.errors, QStringList{QStringLiteral("M2")});
}

void TrayOnDisplayTest::tipFollowsTheBridge()
{
    PanelServer panel;
    QVERIFY(panel.listen());
    FormFixture fixture;
    const quint16 localPort = closedPort();
    // Written before create, so that the form starts with this port. It was free a moment ago and
    // is known to the case, which lets the expected tip name it.
    fixture.writeFile("corvantis.INI",
                      "[Form1]\nServerPortTCP.Text=" + QByteArray::number(localPort) + "\n");
    TForm1& form = fixture.create();
    QVERIFY(!iconCentre(form).isNull());
    QTRY_COMPARE(form.TrayIcon->toolTip(), QStringLiteral("Corvantis\nBridge closed"));

    form.EDTCPDir->setEditText(QStringLiteral("127.0.0.1"));
    form.RemotePort->setText(QString::number(panel.port()));
    QTest::mouseClick(form.Conecta, Qt::LeftButton);
    const QString open = QStringLiteral("Corvantis\nListening on 127.0.0.1:%1, local clients: 0\n"
                                        "Connected to the panel at 127.0.0.1:%2")
                             .arg(localPort)
                             .arg(panel.port());
    QTRY_COMPARE(form.TrayIcon->toolTip(), open);
    // The form can see the link before the panel has accepted it. close(0) needs the accepted
    // connection, so the panel's side is waited for as well.
    QTRY_COMPARE(panel.openCount(), 1);

    panel.close(0);
    QTRY_COMPARE(form.TrayIcon->toolTip(), QStringLiteral("Corvantis\nBridge closed"));
}

using PanelAction = std::function<void(PanelServer&, TForm1&)>;

void TrayOnDisplayTest::panelLinkEndNotifiesOutOfSight_data()
{
    QTest::addColumn<FormAction>("putAway");
    QTest::addColumn<PanelAction>("end");
    QTest::addColumn<QString>("notification");

    const PanelAction panelCloses = [](PanelServer& panel, TForm1&) {
        panel.close(0);
    };
    const FormAction hide = [](TForm1& form) {
        QTest::mouseClick(form.BHide, Qt::LeftButton);
    };
    // The %1 stays open here, because the panel's port is known only when the case has its server
    // listening.
    const QString closed = QStringLiteral("The panel at 127.0.0.1:%1 closed the connection.");
    QTest::newRow("hidden, the panel closes") << hide << panelCloses << closed;
    QTest::newRow("minimized, the panel closes")
        << FormAction([](TForm1& form) { form.showMinimized(); }) << panelCloses << closed;
    QTest::newRow("hidden, the panel resets")
        << hide << PanelAction([](PanelServer& panel, TForm1&) { panel.reset(0); })
        << QStringLiteral("The connection to the panel at 127.0.0.1:%1 failed.");
    // An empty text stands for no notification: users who closed the bridge themselves need not be
    // told.
    QTest::newRow("hidden, the user closes")
        << hide << PanelAction([](PanelServer&, TForm1& form) { form.Conecta->click(); })
        << QString();
    // With the window in sight the form itself shows the end of the link, so no notification is
    // expected.
    QTest::newRow("shown, the panel closes")
        << FormAction([](TForm1&) {}) << panelCloses << QString();
}

void TrayOnDisplayTest::panelLinkEndNotifiesOutOfSight()
{
    QFETCH(FormAction, putAway);
    QFETCH(PanelAction, end);
    QFETCH(QString, notification);

    PanelServer panel;
    QVERIFY(panel.listen());
    FormFixture fixture;
    fixture.writeFile("corvantis.INI",
                      "[Form1]\nServerPortTCP.Text=" + QByteArray::number(closedPort()) + "\n");
    TForm1& form = fixture.create();
    QVERIFY(showForm(form));
    QVERIFY(!iconCentre(form).isNull());
    form.EDTCPDir->setEditText(QStringLiteral("127.0.0.1"));
    form.RemotePort->setText(QString::number(panel.port()));
    QTest::mouseClick(form.Conecta, Qt::LeftButton);
    QTRY_VERIFY(panelLinkShown(form));
    QTRY_COMPARE(panel.openCount(), 1);
    // Put away only after the link stands on both sides, so the end that follows is the one event
    // out of sight.
    putAway(form);

    end(panel, form);

    // In these cases the button shows image 4 while the bridge is closed and 5 while it is open or
    // opening.
    QTRY_COMPARE(form.Conecta->ImageIndex(), 4);
    if (notification.isEmpty()) {
        // Absence cannot be waited for, so a late notification gets a second to appear before the
        // check.
        QTest::qWait(1000);
        QCOMPARE(notificationTexts(), QStringList());
        return;
    }
    QTRY_COMPARE(notificationTexts(),
                 (QStringList{QStringLiteral("Panel link ended"), notification.arg(panel.port())}));
}

// After a reboot the panel may not answer yet: the user, away, hears of it once.
void TrayOnDisplayTest::unansweredOpeningAtStartNotifiesTimeOut()
{
    PanelServer panel;
    QVERIFY(panel.listenSilently());
    FormFixture fixture;
    fixture.writeFile("corvantis.INI",
                      "[Form1]\nServerPortTCP.Text=" + QByteArray::number(closedPort()) +
                          "\nRemotePort.Text=" + QByteArray::number(panel.port()) +
                          "\n[Bridge]\nOpenAtStart=1\nRemoteAddress=127.0.0.1\n");
    TForm1& form = fixture.create();
    // Set before the event loop runs again, as the opening at start begins from there. The case
    // then takes 300 ms and not the session's usual time.
    form.session().setConnectTimeout(std::chrono::milliseconds(300));
    form.startHidden();
    QVERIFY(!iconCentre(form).isNull());

    QTRY_COMPARE(notificationTexts(),
                 (QStringList{QStringLiteral("Panel link ended"),
                              QStringLiteral("The panel at 127.0.0.1:%1 did not answer in time.")
                                  .arg(panel.port())}));
    QCOMPARE(form.Conecta->ImageIndex(), 4);
}

// A panel interface that accepts and drops the link at once, for minutes: one notification
// for the outage, one when the link holds again, and a new one for the next outage.
void TrayOnDisplayTest::flappingPanelNotifiesOncePerOutage()
{
    PanelServer panel;
    QVERIFY(panel.listen());
    bool flapping = false;
    // Tells the two phases apart by the flag, which it reads at each accept: while flapping is
    // set, a link is closed as soon as it is accepted, otherwise it is left alone.
    connect(&panel, &PanelServer::accepted, &panel, [&](int connection) {
        if (flapping)
            panel.close(connection);
    });
    FormFixture fixture;
    fixture.writeFile("corvantis.INI",
                      "[Form1]\nServerPortTCP.Text=" + QByteArray::number(closedPort()) +
                          "\n[Bridge]\nReopenSeconds=1\n");
    TForm1& form = fixture.create();
    QVERIFY(showForm(form));
    QVERIFY(!iconCentre(form).isNull());
    form.EDTCPDir->setEditText(QStringLiteral("127.0.0.1"));
    form.RemotePort->setText(QString::number(panel.port()));
    QTest::mouseClick(form.Conecta, Qt::LeftButton);
    QTRY_VERIFY(panelLinkShown(form));
    QTRY_COMPARE(panel.openCount(), 1);
    QTest::mouseClick(form.BHide, Qt::LeftButton);
    // Created once the link stands and the window is hidden, so the count starts at 0 for the
    // outage.
    NotificationCounter notifications;

    // Set before the close, so that the first reopening already meets a panel that drops it.
    flapping = true;
    panel.close(0);
    // The sixth accept is the first link plus five reopenings. At one second apart they take some
    // five seconds, well inside the limit.
    QTRY_COMPARE_WITH_TIMEOUT(panel.acceptedCount(), 6, 20000);
    QCOMPARE(notifications.count, 1);

    flapping = false;
    // Connections are numbered from 0, so the count so far is the number of the next one: after
    // six accepts, 0 to 5, the link that holds is number 6. No event runs between clearing the
    // flag and this line.
    const int holding = panel.acceptedCount();
    QTRY_VERIFY_WITH_TIMEOUT(panel.isOpen(holding), 10000);
    QTRY_VERIFY(panelLinkShown(form));
    // The link is up again but not announced yet, since it could still drop like the ones before.
    QCOMPARE(notifications.count, 1);
    Timer* settle = form.findChild<Timer*>(QStringLiteral("linkSettleTimer"));
    QVERIFY(settle && settle->isCounting());
    // Stands in for the time a link has to hold before it counts as back.
    settle->fire();
    QTRY_COMPARE(
        notificationTexts(),
        (QStringList{QStringLiteral("Panel link back"),
                     QStringLiteral("Connected to the panel at 127.0.0.1:%1").arg(panel.port())}));
    QCOMPARE(notifications.count, 2);

    panel.close(holding);
    // A link that has settled ends the outage, so the next end is notified afresh; without the
    // settling it would have counted as more of the same outage.
    QTRY_COMPARE(notifications.count, 3);
    // value(0) gives an empty text when no notification is up, so the comparison fails in order
    // and does not read past the end of the list.
    QCOMPARE(notificationTexts().value(0), QStringLiteral("Panel link ended"));
}

void TrayOnDisplayTest::startHiddenKeepsWindowInNotificationArea()
{
    FormFixture fixture;
    TForm1& form = fixture.create();

    form.startHidden();

    QVERIFY(!iconCentre(form).isNull());
    // Leaves time for a show that comes late, from the event loop, before the window is found
    // still hidden.
    QTest::qWait(500);
    QVERIFY(!form.isVisible());
    QVERIFY(!form.isMinimized());
    QVERIFY(!form.TimerHide->Enabled());
}

// The same program plays both parts, and the environment variable decides which. The first run has
// just the launcher's slots, the second just the cases.
int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (qEnvironmentVariableIsSet(OnDisplayVariable)) {
        TrayOnDisplayTest cases;
        return QTest::qExec(&cases, argc, argv);
    }
    TrayDisplayLauncher launcher;
    return QTest::qExec(&launcher, argc, argv);
}

#include "tst_trayxvfb.moc"
