/*
 * Runs Xvfb and the programs a test puts on it as child processes, and can run the test program
 * again in a prepared environment. start() has to succeed first, since it reads the display number
 * that environment() then passes on as DISPLAY. Failures come back as text for the test to report:
 * through the failure pointer, written only when a call returns false, or as the returned string.
 */
#include "support/TestDisplay.h"

#include "support/Command.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QtTest>

namespace {
constexpr int WaitMilliseconds = 15000;
}

TestDisplay::~TestDisplay()
{
    // Clients go in reverse order of their start and before the server, so that none is still
    // running when its display goes away.
    for (auto client = m_clients.rbegin(); client != m_clients.rend(); ++client)
        stopProcess(**client);
    stopProcess(m_server);
}

QString TestDisplay::missingTools(const QStringList& tools)
{
    QStringList missing;
    for (const QString& tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            missing << tool;
    }
    if (missing.isEmpty())
        return {};
    return QStringLiteral("needs %1 (tools/install-deps.sh --tests installs them)")
        .arg(missing.join(QStringLiteral(", ")));
}

bool TestDisplay::start(QSize screen, QString* failure)
{
    // Its chatter would fill a pipe that nobody reads.
    m_server.setStandardErrorFile(QProcess::nullDevice());
    // The server tells the display it picked on the given descriptor. It must not reset when
    // its last client leaves: a window manager could be connecting just then.
    m_server.start(
        QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
         QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
         QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!m_server.waitForStarted(WaitMilliseconds)) {
        *failure = QStringLiteral("Xvfb does not start");
        return false;
    }
    QByteArray number;
    // The number can arrive in pieces, so only the line break shows that it is complete. The wait
    // returns false on a timeout or when the server exits, which ends the loop; the limit holds
    // for each wait, not for the whole loop.
    while (!number.contains('\n') && m_server.waitForReadyRead(WaitMilliseconds))
        number += m_server.readAllStandardOutput();
    if (!number.contains('\n')) {
        *failure = QStringLiteral("Xvfb tells no display number");
        return false;
    }
    // "99\n" becomes ":99".
    m_name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    return true;
}

QProcessEnvironment TestDisplay::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_name);
    return environment;
}

bool TestDisplay::startClient(const QString& program, const QStringList& arguments,
                              QString* failure)
{
    // The list owns the process before it starts, so one that fails to start stays in it until the
    // destructor. The pointer keeps each QProcess at its address when the vector grows.
    auto& client = m_clients.emplace_back(std::make_unique<QProcess>());
    client->setProcessEnvironment(environment());
    client->setStandardOutputFile(QProcess::nullDevice());
    client->setStandardErrorFile(QProcess::nullDevice());
    client->start(program, arguments);
    if (client->waitForStarted(WaitMilliseconds))
        return true;
    *failure = QStringLiteral("%1 does not start").arg(program);
    return false;
}

bool TestDisplay::startWindowManager(QString* failure)
{
    if (!startClient(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, failure))
        return false;
    // Without a window manager the root window lacks this property and xprop prints no window id.
    const auto managing = [this] {
        return runCommand(QStringLiteral("xprop"),
                          {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")},
                          {.environment = environment(), .timeoutMs = WaitMilliseconds})
            .out.contains("window id");
    };
    if (!QTest::qWaitFor(managing, WaitMilliseconds)) {
        *failure = QStringLiteral("openbox does not manage the display");
        return false;
    }
    // Openbox announces itself before it is ready for windows: a window mapped in the next
    // moments stayed unmapped and unmanaged in 3 starts of 25, none after a second's wait.
    QTest::qWait(1000);
    return true;
}

QString runCasesAgain(const QProcessEnvironment& environment, int limitMilliseconds)
{
    QProcess cases;
    cases.setProcessEnvironment(environment);
    // The cases' results appear in this program's own output, and no pipe can fill while the
    // parent only waits.
    cases.setProcessChannelMode(QProcess::ForwardedChannels);
    // No arguments are passed on, so a selection of cases given to the parent does not reach this
    // run; environment alone has to tell it that it is the second one.
    cases.start(QCoreApplication::applicationFilePath(), QStringList());
    if (!cases.waitForStarted(WaitMilliseconds))
        return QStringLiteral("the cases do not start");
    if (!cases.waitForFinished(limitMilliseconds)) {
        stopProcess(cases);
        return QStringLiteral("the cases do not finish");
    }
    // The exit status is checked as well because an exit code means nothing after a crash.
    if (cases.exitStatus() != QProcess::NormalExit || cases.exitCode() != 0)
        return QStringLiteral("the cases failed (exit code %1)").arg(cases.exitCode());
    return {};
}
