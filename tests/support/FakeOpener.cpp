/*
 * Puts shell scripts named xdg-open and xdg-mime into a temporary folder and places that folder
 * first in PATH, so that programs looked up while the object lives resolve to them. The scripts
 * report back through marker files in the same folder, which the query methods read. Destruction
 * restores the saved PATH.
 */
#include "support/FakeOpener.h"

#include <QFile>

namespace {
void writeScript(const QString& path, const QByteArray& body)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\n" + body);
    // Closed before it becomes executable and runs: Linux refuses to execute a file that is still
    // open for writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A missing file reads as an empty string, so "not called yet" and "called with nothing" look the
// same.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
} // namespace

FakeOpener::FakeOpener(int exitCode, int viewerSeconds)
    : m_path(qgetenv("PATH"))
{
    // "opened" is written before the sleep and "closed" after it, so a viewer still running has
    // only the first.
    writeScript(m_dir.filePath("xdg-open"), "printf '%s' \"$1\" > \"" +
                                                m_dir.filePath("opened").toUtf8() + "\"\nsleep " +
                                                QByteArray::number(viewerSeconds) + "\ntouch \"" +
                                                m_dir.filePath("closed").toUtf8() + "\"\nexit " +
                                                QByteArray::number(exitCode) + "\n");
    setDefaultApplication("viewer.desktop");
    qputenv("PATH", m_dir.path().toUtf8() + ":" + m_path);
}

FakeOpener::~FakeOpener()
{
    qputenv("PATH", m_path);
}

void FakeOpener::setDefaultApplication(const QByteArray& desktopFile, int exitCode,
                                       int answerSeconds) const
{
    const QByteArray answer = desktopFile.isEmpty() ? QByteArray() : "echo " + desktopFile + "\n";
    // Overwrites the script, so a later call replaces the constructor's answer. The type is $3
    // because the call has the form "xdg-mime query default <type>".
    writeScript(m_dir.filePath("xdg-mime"), "printf '%s' \"$3\" > \"" +
                                                m_dir.filePath("queried").toUtf8() + "\"\nsleep " +
                                                QByteArray::number(answerSeconds) + "\n" + answer +
                                                "exit " + QByteArray::number(exitCode) + "\n");
}

bool FakeOpener::viewerClosed() const
{
    return QFile::exists(m_dir.filePath("closed"));
}

QString FakeOpener::opened() const
{
    return readText(m_dir.filePath("opened"));
}

QString FakeOpener::queriedType() const
{
    return readText(m_dir.filePath("queried"));
}
