#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

// One running program per settings file and user. Two programs on one settings file would
// fight over its local port and overwrite each other's settings at exit; the second start is
// rather the user looking for a window out of sight. A copy of the program with a settings
// file of its own (a portable folder elsewhere) is a program of its own and runs beside.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& settingsFile, QObject* parent = nullptr);

    // Becomes the running program of the settings file, or, when one already runs, asks it to
    // come to the front and returns false.
    bool claim();

    // The name of the local socket the running program answers on; empty where the user has
    // no private folder for it, and then every start runs.
    QString serverName() const { return m_name; }

signals:
    // A later start of the same settings file asks to be shown instead.
    void activationRequested();

private:
    bool askRunningToShow();
    void answer();

    QString m_name;
    QLocalServer m_server;
};
