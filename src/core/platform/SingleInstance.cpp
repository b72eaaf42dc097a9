#include "platform/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
constexpr int AnswerMilliseconds = 2000;
const QByteArray ShowRequest = QByteArrayLiteral("show\n");

// The settings file need not exist yet: its folder, with links resolved, names it.
QString canonicalSettingsPath(const QString& settingsFile)
{
    const QFileInfo file(settingsFile);
    const QString folder = file.absoluteDir().canonicalPath();
    return (folder.isEmpty() ? file.absolutePath() : folder) + QLatin1Char('/') + file.fileName();
}

#ifdef Q_OS_UNIX
// A folder of the user's alone, made if missing: one that someone else made first, or that
// others may enter, is no good, since a name in it could be taken before the program's.
bool isPrivateFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), S_IRWXU) != 0 && errno != EEXIST)
        return false;
    struct stat status {};
    return ::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::getuid() && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// The user's runtime folder is theirs alone. Where there is none (su, cron, ssh without a
// login session), a name in the shared temporary folder could be taken by any other user
// first, and the program would then start twice on one settings file: the socket goes into
// a private folder there, or, when another user holds that folder's name, into one in the
// user's cache folder.
QString socketFolder()
{
    if (qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (!runtime.isEmpty())
            return runtime;
    }
    const QString temporary =
        QDir::tempPath() + QStringLiteral("/corvantis-") + QString::number(::getuid());
    if (isPrivateFolder(temporary))
        return temporary;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    QDir().mkpath(cache);
    const QString own = cache + QStringLiteral("/corvantis");
    return isPrivateFolder(own) ? own : QString();
}
#endif

QString socketName(const QString& settingsFile)
{
    const QByteArray hash = QCryptographicHash::hash(canonicalSettingsPath(settingsFile).toUtf8(),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(32);
    const QString name = QStringLiteral("corvantis-") + QString::fromLatin1(hash);
#ifdef Q_OS_UNIX
    const QString folder = socketFolder();
    if (folder.isEmpty())
        qWarning("No private folder for the instance socket: another start on the same settings "
                 "file may run beside this one");
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name;
#else
    return name;
#endif
}

// Only a process of the same user may ask the program to show itself or answer as it.
bool sameUser(const QLocalSocket& socket)
{
#ifdef Q_OS_LINUX
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return false;
    return peer.uid == ::getuid();
#else
    Q_UNUSED(socket);
    return true;
#endif
}
} // namespace

SingleInstance::SingleInstance(const QString& settingsFile, QObject* parent)
    : QObject(parent)
    , m_name(socketName(settingsFile))
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::answer);
}

bool SingleInstance::claim()
{
    if (m_name.isEmpty())
        return true;
    if (askRunningToShow())
        return false;
    // Nobody answers: what lies there is left from a program that ended without clean-up.
    QLocalServer::removeServer(m_name);
    return m_server.listen(m_name) || !askRunningToShow();
}

bool SingleInstance::askRunningToShow()
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(AnswerMilliseconds) || !sameUser(socket))
        return false;
    socket.write(ShowRequest);
    return socket.waitForBytesWritten(AnswerMilliseconds);
}

void SingleInstance::answer()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!sameUser(*socket)) {
            socket->abort();
            continue;
        }
        const auto readRequest = [this, socket] {
            if (!socket->canReadLine())
                return;
            if (socket->readLine() == ShowRequest)
                emit activationRequested();
            socket->disconnectFromServer();
        };
        connect(socket, &QLocalSocket::readyRead, this, readRequest);
        readRequest();
    }
}
