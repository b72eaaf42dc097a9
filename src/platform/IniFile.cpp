/*
 * Keeps the path it is given, answers each read with the caller's default and drops each write, so
 * a value written is not read back.
 */
#include "platform/IniFile.h"

TIniFile::TIniFile(QString path)
    : m_path(std::move(path))
{}
QString TIniFile::ReadString(const QString&, const QString&, const QString& d) const
{
    return d;
}
int TIniFile::ReadInteger(const QString&, const QString&, int d) const
{
    return d;
}
bool TIniFile::ReadBool(const QString&, const QString&, bool d) const
{
    return d;
}
void TIniFile::WriteString(const QString&, const QString&, const QString&) {}
void TIniFile::WriteInteger(const QString&, const QString&, int) {}
void TIniFile::WriteBool(const QString&, const QString&, bool) {}
