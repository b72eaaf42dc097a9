#include "window/platform/OpenDocument.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
namespace {
// Without a desktop-specific opener, xdg-open runs the viewer in its own foreground and ends
// with the viewer's exit code when the user closes it. An opener still running after this
// long has started a viewer, and how that viewer ends says nothing about opening the file.
constexpr qint64 ViewerStartMilliseconds = 2000;
// The desktop answers which application opens a type within a second even when busy; one that
// has not answered after this long is left, and the opener tried all the same.
constexpr int DefaultApplicationQueryMilliseconds = 5000;

void reportFailure(const std::function<void()>& onFailure)
{
    if (onFailure)
        onFailure();
}

void startOpener(const QString& path, const std::function<void()>& onFailure)
{
    auto* opener = new QProcess(QCoreApplication::instance());
    opener->setProgram(QStringLiteral("xdg-open"));
    opener->setArguments({path});
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer running;
    running.start();
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, onFailure, running](int exitCode, QProcess::ExitStatus status) {
                         const bool failed = status != QProcess::NormalExit || exitCode != 0;
                         if (failed && running.elapsed() < ViewerStartMilliseconds)
                             reportFailure(onFailure);
                         opener->deleteLater();
                     });
    opener->start();
    if (!opener->waitForStarted()) {
        delete opener;
        reportFailure(onFailure);
    }
}

// Without an application for the type, xdg-open goes through fallbacks that can take seconds
// to fail, too late to tell from a viewer the user closed; the desktop's own list of
// applications says at once.
void openWithDefaultApplication(const QString& path, const std::function<void()>& onFailure)
{
    auto* query = new QProcess(QCoreApplication::instance());
    query->setProgram(QStringLiteral("xdg-mime"));
    query->setArguments({QStringLiteral("query"), QStringLiteral("default"),
                         QMimeDatabase().mimeTypeForFile(path).name()});
    query->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(query, &QProcess::finished, query,
                     [query, path, onFailure](int, QProcess::ExitStatus status) {
                         const bool noApplication =
                             status == QProcess::NormalExit &&
                             query->readAllStandardOutput().trimmed().isEmpty();
                         query->deleteLater();
                         if (noApplication)
                             reportFailure(onFailure);
                         else
                             startOpener(path, onFailure);
                     });
    QObject::connect(query, &QProcess::errorOccurred, query,
                     [query, path, onFailure](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return;
                         query->deleteLater();
                         startOpener(path, onFailure);
                     });
    QTimer::singleShot(DefaultApplicationQueryMilliseconds, query, [query] { query->kill(); });
    query->start();
}
} // namespace
#endif

bool OpenDocument(const QString& path, std::function<void()> onFailure)
{
    if (!QFileInfo::exists(path))
        return false;
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    // The desktop services report success even when nothing opens the file; xdg-open tells.
    openWithDefaultApplication(path, onFailure);
    return true;
#else
    Q_UNUSED(onFailure);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
#endif
}
