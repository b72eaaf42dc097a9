#include "platform/OpenDocument.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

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
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, onFailure](int exitCode, QProcess::ExitStatus status) {
                         if ((status != QProcess::NormalExit || exitCode != 0) && onFailure)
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
