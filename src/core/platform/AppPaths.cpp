#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {
QString& exeNameOverride()
{
    static QString path;
    return path;
}
} // namespace

QString AppPaths::ExeName()
{
    return exeNameOverride().isEmpty() ? QCoreApplication::applicationFilePath()
                                       : exeNameOverride();
}

QString AppPaths::ExeFolder()
{
    return QFileInfo(ExeName()).absolutePath() + QLatin1Char('/');
}

void AppPaths::SetExeNameForTesting(const QString& exePath)
{
    exeNameOverride() = exePath;
}

QString AppPaths::ChangeFileExt(const QString& path, const QString& extension)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > slash ? path.left(dot) : path;
    return stem + extension;
}
