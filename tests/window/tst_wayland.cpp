// The window under a Wayland compositor that leaves the frame to the window (Qt's own
// decorations): the test starts a headless weston of its own, runs itself again as its client,
// and measures the window there.

#include "support/Command.h"
#include "support/FormFixture.h"
#include "support/TestDisplay.h"
#include "window/platform/StatusBar.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <dlfcn.h>
#include <link.h>

namespace {
const char* const OnCompositorVariable = "CORVANTIS_ON_WAYLAND";
constexpr int WaitMilliseconds = 15000;
const QString SocketName = QStringLiteral("corvantis-test");

// A headless weston whose socket lies in a runtime folder of the test's own.
class TestCompositor {
public:
    ~TestCompositor() { stopProcess(m_weston); }

    bool start(QString* failure)
    {
        m_weston.setProcessEnvironment(environment());
        m_weston.setStandardOutputFile(QProcess::nullDevice());
        m_weston.setStandardErrorFile(QProcess::nullDevice());
        m_weston.start(QStringLiteral("weston"),
                       {QStringLiteral("--backend=headless-backend.so"),
                        QStringLiteral("--socket=") + SocketName, QStringLiteral("--width=1024"),
                        QStringLiteral("--height=768"), QStringLiteral("--idle-time=0")});
        const QString socket = m_runtime.filePath(SocketName);
        if (!m_weston.waitForStarted(WaitMilliseconds) ||
            !QTest::qWaitFor([&] { return QFile::exists(socket); }, WaitMilliseconds)) {
            *failure = QStringLiteral("weston does not start");
            return false;
        }
        return true;
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), SocketName);
        environment.remove(QStringLiteral("DISPLAY"));
        return environment;
    }

private:
    QTemporaryDir m_runtime;
    QProcess m_weston;
};

// Whether Qt has its Wayland plug-in, which the qt6-wayland package brings.
bool waylandPluginInstalled()
{
    for (const QString& folder : QCoreApplication::libraryPaths()) {
        if (!QDir(folder + QStringLiteral("/platforms"))
                 .entryList({QStringLiteral("libqwayland-generic.so")})
                 .isEmpty())
            return true;
    }
    return false;
}
} // namespace

class WaylandLauncher : public QObject {
    Q_OBJECT

private slots:
    void casesPassUnderWeston();
};

void WaylandLauncher::casesPassUnderWeston()
{
    QString missing = TestDisplay::missingTools({QStringLiteral("weston")});
    if (missing.isEmpty() && !waylandPluginInstalled())
        missing = QStringLiteral("needs qt6-wayland (tools/install-deps.sh --tests installs it)");
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    TestCompositor compositor;
    QString failure;
    QVERIFY2(compositor.start(&failure), qPrintable(failure));

    QProcessEnvironment environment = compositor.environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    environment.insert(QLatin1String(OnCompositorVariable), QStringLiteral("1"));
    const QString casesFailure = runCasesAgain(environment, 120000);
    QVERIFY2(casesFailure.isEmpty(), qPrintable(casesFailure));
}

class WaylandTest : public QObject {
    Q_OBJECT

private slots:
    void clientAreaHasDesignedSize_data();
    void clientAreaHasDesignedSize();
};

void WaylandTest::clientAreaHasDesignedSize_data()
{
    QTest::addColumn<QByteArray>("settings");

    QTest::newRow("first start") << QByteArray();
    QTest::newRow("stored placement")
        << QByteArray("[Form1]\nTop=100\nLeft=200\nWidth=534\nHeight=259\n");
}

// Decorations drawn by the window lie outside the client area, which keeps its designed size;
// the settings keep that size and no position off the screen.
void WaylandTest::clientAreaHasDesignedSize()
{
    QFETCH(QByteArray, settings);
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
    FormFixture fixture;
    if (!settings.isEmpty())
        fixture.writeFile("corvantis.INI", settings);
    TForm1& form = fixture.create();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Past the time the window gives the frame to settle.
    QTest::qWait(1000);

    QCOMPARE(form.size(), QSize(534, 259));
    QCOMPARE(form.SB->geometry().bottom(), 258);
    QVERIFY(form.frameGeometry().height() > form.height());

    fixture.destroy();
    const QByteArray written = fixture.readFile("corvantis.INI");
    QVERIFY2(written.contains("\nWidth=534\n") && written.contains("\nHeight=259\n"),
             written.constData());
    QVERIFY2(!written.contains("=-"), written.constData());
}

namespace {
// Mesa's graphics driver, which Qt's Wayland plug-in loads for the window's decorations, keeps
// an allocation for the life of the process and is unloaded at its end, after which the leak
// checker of the sanitizer run no longer sees who held it. Pinned, the driver stays loaded and
// its memory reachable to the end.
void pinGraphicsDrivers()
{
    dl_iterate_phdr(
        [](dl_phdr_info* module, size_t, void*) {
            if (QByteArray(module->dlpi_name).endsWith("_dri.so"))
                dlopen(module->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}
} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (qEnvironmentVariableIsSet(OnCompositorVariable)) {
        WaylandTest cases;
        const int status = QTest::qExec(&cases, argc, argv);
        pinGraphicsDrivers();
        return status;
    }
    WaylandLauncher launcher;
    return QTest::qExec(&launcher, argc, argv);
}

#include "tst_wayland.moc"
