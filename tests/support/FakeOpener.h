#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Installs an opener in place of the desktop's that records what it is asked to open. Given
// a viewer's time, it stays in the foreground that long, as xdg-open does with the viewer it
// runs when no desktop-specific opener is in use, and then ends with exitCode. Asked which
// application opens a type, the desktop names one, unless told otherwise.
class FakeOpener {
public:
    explicit FakeOpener(int exitCode, int viewerSeconds = 0);
    ~FakeOpener();

    // What the desktop answers when asked for the default application of a type: the name of
    // a desktop file (none when empty) and the exit code; with answerSeconds it answers that
    // much later.
    void setDefaultApplication(const QByteArray& desktopFile, int exitCode = 0,
                               int answerSeconds = 0) const;

    bool viewerClosed() const;
    QString opened() const;
    // The type the desktop was asked about, or nothing.
    QString queriedType() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
};
