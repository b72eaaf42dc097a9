#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Installs an opener in place of the desktop's that records what it is asked to open. Given
// a viewer's time, it stays in the foreground that long, as xdg-open does with the viewer it
// runs when no desktop-specific opener is in use, and then ends with exitCode.
class FakeOpener {
public:
    explicit FakeOpener(int exitCode, int viewerSeconds = 0);
    ~FakeOpener();

    bool viewerClosed() const;
    QString opened() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
};
