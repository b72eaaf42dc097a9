#include "platform/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>

#ifdef Q_OS_LINUX
#include <sys/socket.h>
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

// The user's runtime folder is theirs alone; where there is none, the socket goes to the
// temporary folder with the user's id in its name and only the user's access.
QString socketName(const QString& settingsFile)
{
    const QByteArray hash = QCryptographicHash::hash(canonicalSettingsPath(settingsFile).toUtf8(),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(32);
    QString name = QStringLiteral("corvantis-") + QString::fromLatin1(hash);
#ifdef Q_OS_UNIX
    if (qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (!runtime.isEmpty())
            return runtime + QLatin1Char('/') + name;
    }
    name += QLatin1Char('-') + QString::number(::getuid());
#endif
    return name;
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
