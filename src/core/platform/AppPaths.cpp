#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <optional>

namespace {
const QString UserFolderName = QStringLiteral("corvantis");

struct Layout {
    bool installed = false;
    QString dataFolder;
};

QString& exeNameOverride()
{
    static QString path;
    return path;
}

std::optional<Layout>& cachedLayout()
{
    static std::optional<Layout> layout;
    return layout;
}

QString exeFolder()
{
    return QFileInfo(AppPaths::ExeName()).absolutePath() + QLatin1Char('/');
}

// The layout follows from where the executable lies and from nothing else: not from the
// environment, the settings or whether a folder is writable. The install rules put the data at
// a fixed place relative to bin/ (CORVANTIS_INSTALLED_DATA_DIR); a portable folder has no such
// sibling, so a copy of it anywhere keeps everything beside itself, and an installed copy never
// writes under its read-only prefix. Deciding once keeps one run from mixing the two.
Layout decideLayout()
{
    const QDir installedData(exeFolder() + QStringLiteral(CORVANTIS_INSTALLED_DATA_DIR));
    if (installedData.exists())
        return {true, installedData.absolutePath() + QLatin1Char('/')};
    return {false, exeFolder()};
}

const Layout& layout()
{
    if (!cachedLayout())
        cachedLayout() = decideLayout();
    return *cachedLayout();
}

QString userFolder(QStandardPaths::StandardLocation location)
{
    return QStandardPaths::writableLocation(location) + QLatin1Char('/') + UserFolderName +
           QLatin1Char('/');
}
} // namespace

QString AppPaths::ExeName()
{
    return exeNameOverride().isEmpty() ? QCoreApplication::applicationFilePath()
                                       : exeNameOverride();
}

bool AppPaths::IsInstalled()
{
    return layout().installed;
}

QString AppPaths::DataFolder()
{
    return layout().dataFolder;
}

QString AppPaths::SettingsFile()
{
    const QString settingsName =
        ChangeFileExt(QFileInfo(ExeName()).fileName(), QStringLiteral(".INI"));
    if (!IsInstalled())
        return exeFolder() + settingsName;
    const QString folder = userFolder(QStandardPaths::GenericConfigLocation);
    QDir().mkpath(folder);
    return folder + settingsName;
}

QString AppPaths::LogFolder()
{
    const QString base =
        IsInstalled() ? userFolder(QStandardPaths::GenericDataLocation) : exeFolder();
    return base + QLatin1String("Log");
}

void AppPaths::SetExeNameForTesting(const QString& exePath)
{
    exeNameOverride() = exePath;
    cachedLayout().reset();
}

QString AppPaths::ChangeFileExt(const QString& path, const QString& extension)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > slash ? path.left(dot) : path;
    return stem + extension;
}
