// The window as a screen reader reads it: the test starts an X server and a D-Bus session of
// its own (the accessibility bus starts on demand), runs itself again on them, and reads its
// own accessibility tree over AT-SPI with pyatspi, from another process.

#include "support/Command.h"
#include "support/FormFixture.h"
#include "support/TestDisplay.h"
#include "support/TestSessionBus.h"
#include "window/lang/LanguageSel.h"
#include "window/traffic/TrafficMonitor.h"

#include <QComboBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

namespace {
const char* const OnDisplayVariable = "CORVANTIS_ATSPI_ON_DISPLAY";
const QStringList Tools = {QStringLiteral("Xvfb"), QStringLiteral("dbus-daemon"),
                           QStringLiteral("python3")};
constexpr int WaitMilliseconds = 30000;

QString treeScript()
{
    return qEnvironmentVariable("CORVANTIS_SOURCE_DIR") +
           QStringLiteral("/tests/support/scripts/atspi-tree.py");
}

// The Python that has pyatspi: the system's, which the package installs it for, ahead of any
// other on the path. Empty when none has it.
QString pythonWithPyatspi()
{
    for (const QString& python : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
        if (runCommand(python, {QStringLiteral("-c"), QStringLiteral("import pyatspi")},
                       {.timeoutMs = WaitMilliseconds})
                .exitCode == 0)
            return python;
    }
    return {};
}

// The tree of this process as another process reads it over AT-SPI, one object per line as
// "role|name|description|keys", without the indentation. The event loop runs meanwhile, since
// this process answers the reader.
QStringList readOwnTree()
{
    QProcess reader;
    // The application registers on the accessibility bus a moment after its first window shows.
    const auto read = [&reader] {
        reader.start(pythonWithPyatspi(),
                     {treeScript(), QString::number(QCoreApplication::applicationPid())});
        return QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; },
                               WaitMilliseconds) &&
               reader.exitStatus() == QProcess::NormalExit && reader.exitCode() == 0;
    };
    if (!QTest::qWaitFor(read, WaitMilliseconds)) {
        stopProcess(reader);
        return {QString::fromLocal8Bit(reader.readAllStandardError())};
    }
    QStringList lines;
    for (const QString& line : QString::fromUtf8(reader.readAllStandardOutput()).split('\n'))
        lines << line.trimmed();
    return lines;
}

// The objects with this role, whatever their names.
QStringList objectLines(const QStringList& tree, const QString& role)
{
    QStringList lines;
    for (const QString& line : tree) {
        if (line.startsWith(role + QLatin1Char('|')))
            lines << line;
    }
    return lines;
}

// The first object with this role and name, or an empty text.
QString objectLine(const QStringList& tree, const QString& role, const QString& name)
{
    const QString start = role + QLatin1Char('|') + name + QLatin1Char('|');
    for (const QString& line : tree) {
        if (line.startsWith(start))
            return line;
    }
    return {};
}
} // namespace

class AtspiLauncher : public QObject {
    Q_OBJECT

private slots:
    void casesPassOnAccessibilityBus();
};

void AtspiLauncher::casesPassOnAccessibilityBus()
{
    QString missing = TestDisplay::missingTools(Tools);
    if (missing.isEmpty() && pythonWithPyatspi().isEmpty())
        missing =
            QStringLiteral("needs python3-pyatspi (tools/install-deps.sh --tests installs it)");
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    TestDesktop desktop;
    QString failure;
    QVERIFY2(desktop.start(&failure), qPrintable(failure));

    QProcessEnvironment environment = desktop.environment();
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    environment.insert(QLatin1String(OnDisplayVariable), QStringLiteral("1"));
    const QString casesFailure = runCasesAgain(environment, 240000);
    QVERIFY2(casesFailure.isEmpty(), qPrintable(casesFailure));
}

class AtspiTest : public QObject {
    Q_OBJECT

private slots:
    void mainWindowReadsWithRolesNamesAndKeys();
    void languageDialogReadsWithNames();
};

void AtspiTest::mainWindowReadsWithRolesNamesAndKeys()
{
    FormFixture fixture;
    fixture.writeFile("corvantis.INI", "[Form1]\nCurrentLanguage=2\n");
    fixture.writeFile("CorvantisLangDeutsche.ini",
                      "[Form1]\nConecta.Hint=Brücke öffnen/schließen\nAyuda.Hint=Hilfe\n"
                      "GroupBox1.Caption=Entfernter Server\nRemoteIPLabel.Caption=IP:\n"
                      "RemotePortLabel.Caption=Port:\nClearLog.Caption=Leeren\n"
                      "ClearLog.Hint=Monitorfenster leeren\nVentanaLog.Hint=Monitorfenster\n"
                      "[Accessible]\nToolBar1=Hauptsymbolleiste\n"
                      "TrafficMemo=Datenverkehrsmonitor\n");
    TForm1& form = fixture.create();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // The pane's key, typed where typing starts: the button's new caption keeps the key.
    QVERIFY(QApplication::focusWidget());
    QTest::keySequence(QApplication::focusWidget(), QKeySequence(Qt::CTRL | Qt::Key_L));
    QTRY_VERIFY(form.TrafficMemo->isVisible());

    const QStringList tree = readOwnTree();

    QVERIFY2(!objectLine(tree, "frame", form.windowTitle()).isEmpty(), qPrintable(tree.join('\n')));
    QVERIFY2(objectLines(tree, "frame").size() == 1, qPrintable(tree.join('\n')));
    QVERIFY2(!objectLine(tree, "tool bar", "Hauptsymbolleiste").isEmpty(),
             qPrintable(tree.join('\n')));
    QVERIFY2(!objectLine(tree, "text", "Datenverkehrsmonitor").isEmpty(),
             qPrintable(tree.join('\n')));
    QVERIFY2(objectLine(tree, "push button", "Hide Log").endsWith("|Ctrl+L;"),
             qPrintable(tree.join('\n')));
    QVERIFY2(objectLine(tree, "push button", "Leeren")
                 .endsWith("|Monitorfenster leeren (Ctrl+Shift+K)|Ctrl+Shift+K;"),
             qPrintable(tree.join('\n')));
    // Every control tells its name and every button its key.
    for (const char* role : {"push button", "text", "combo box", "progress bar", "tool bar"}) {
        for (const QString& line : objectLines(tree, QLatin1String(role))) {
            QVERIFY2(!line.startsWith(QLatin1String(role) + QStringLiteral("||")),
                     qPrintable(tree.join('\n')));
            QVERIFY2(role != QByteArray("push button") || !line.endsWith("|;"),
                     qPrintable(tree.join('\n')));
        }
    }
    QVERIFY2(!objectLine(tree, "status bar", "").isEmpty(), qPrintable(tree.join('\n')));
    const QString bridge = objectLine(tree, "push button", "Brücke öffnen/schließen");
    QVERIFY2(bridge.endsWith("|Brücke öffnen/schließen (Ctrl+B)|Ctrl+B;"),
             qPrintable(tree.join('\n')));
    QVERIFY2(!objectLine(tree, "progress bar", "Local Client").isEmpty(),
             qPrintable(tree.join('\n')));
    QVERIFY2(!objectLine(tree, "push button", "Hilfe").isEmpty(), qPrintable(tree.join('\n')));
    QVERIFY2(objectLine(tree, "push button", "").isEmpty(), qPrintable(tree.join('\n')));
    QVERIFY2(!objectLine(tree, "combo box", "IP:").isEmpty(), qPrintable(tree.join('\n')));
    QVERIFY2(objectLine(tree, "text", "Port:").contains("|Entfernter Server|"),
             qPrintable(tree.join('\n')));
    QVERIFY2(objectLine(tree, "text", "Entfernter Server").isEmpty(), qPrintable(tree.join('\n')));
}

void AtspiTest::languageDialogReadsWithNames()
{
    FormFixture fixture;
    fixture.writeFile("CorvantisLangEnglish.ini", "[LangId]\nLanguage=English\nLangIcon=1\n");
    TForm1& form = fixture.create();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QStringList tree;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TFrmLanguageSel*>(QApplication::activeModalWidget());
        if (dialog && QTest::qWaitForWindowExposed(dialog))
            tree = readOwnTree();
        if (dialog)
            dialog->reject();
    });
    form.BTLanguageClick();

    QVERIFY2(!objectLine(tree, "dialog", "Corvantis - Laguage Selection").isEmpty() ||
                 !objectLine(tree, "dialog", "Corvantis - Language Selection").isEmpty(),
             qPrintable(tree.join('\n')));
    QVERIFY2(!objectLine(tree, "push button", "Apply the selected language").isEmpty(),
             qPrintable(tree.join('\n')));
    // The box reads as the language it shows, and describes itself with its hint.
    QVERIFY2(objectLine(tree, "combo box", QString::fromUtf8("Español"))
                 .contains("|Select a language from the available list|"),
             qPrintable(tree.join('\n')));
}

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (qEnvironmentVariableIsSet(OnDisplayVariable)) {
        AtspiTest cases;
        return QTest::qExec(&cases, argc, argv);
    }
    AtspiLauncher launcher;
    return QTest::qExec(&launcher, argc, argv);
}

#include "tst_atspi.moc"
