#include "support/FakeOpener.h"

#include <QFile>

FakeOpener::FakeOpener(int exitCode, int viewerSeconds)
    : m_path(qgetenv("PATH"))
{
    const QString script = m_dir.filePath("xdg-open");
    QFile file(script);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\nprintf '%s' \"$1\" > \"" + m_dir.filePath("opened").toUtf8() +
               "\"\nsleep " + QByteArray::number(viewerSeconds) + "\ntouch \"" +
               m_dir.filePath("closed").toUtf8() + "\"\nexit " + QByteArray::number(exitCode) +
               "\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", m_dir.path().toUtf8() + ":" + m_path);
}

FakeOpener::~FakeOpener()
{
    qputenv("PATH", m_path);
}

bool FakeOpener::viewerClosed() const
{
    return QFile::exists(m_dir.filePath("closed"));
}

QString FakeOpener::opened() const
{
    QFile file(m_dir.filePath("opened"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
