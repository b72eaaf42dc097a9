#pragma once

// Stands in for the service manager's notification socket: a datagram socket in a folder of
// the test's, to be named in a service's NOTIFY_SOCKET. It keeps every message, each as the
// list of its lines ("READY=1", "STATUS=...").

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QSocketNotifier;

class NotifySocket : public QObject {
    Q_OBJECT
public:
    explicit NotifySocket(const QString& path, QObject* parent = nullptr);
    ~NotifySocket() override;

    bool isBound() const { return m_descriptor >= 0; }
    // A manager that does not read: messages stay in the socket's queue, whose room is made as
    // small as the system allows, and its sender waits once it is full.
    void stopReading();
    const QString& path() const { return m_path; }
    const QList<QStringList>& messages() const { return m_messages; }
    // How many messages hold the line.
    int count(const QString& line) const;
    // The lines of every message in order, one after the other.
    QStringList lines() const;
    // The values of the STATUS= lines, in order.
    QStringList statuses() const;

signals:
    void received(const QStringList& message);

private:
    void readMessages();

    QString m_path;
    int m_descriptor = -1;
    QSocketNotifier* m_notifier = nullptr;
    QList<QStringList> m_messages;
};
