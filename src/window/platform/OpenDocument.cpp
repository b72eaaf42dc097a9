#include "platform/OpenDocument.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
namespace {
// Without a desktop-specific opener, xdg-open runs the viewer in its own foreground and ends
// with the viewer's exit code when the user closes it. An opener still running after this
// long has started a viewer, and how that viewer ends says nothing about opening the file.
constexpr qint64 ViewerStartMilliseconds = 2000;
} // namespace
#endif

bool OpenDocument(const QString& path, std::function<void()> onFailure)
{
    if (!QFileInfo::exists(path))
        return false;
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    // The desktop services report success even when nothing opens the file; xdg-open tells.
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
                         if (failed && running.elapsed() < ViewerStartMilliseconds && onFailure)
                             onFailure();
                         opener->deleteLater();
                     });
    opener->start();
    if (!opener->waitForStarted()) {
        delete opener;
        return false;
    }
    return true;
#else
    Q_UNUSED(onFailure);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
#endif
}
