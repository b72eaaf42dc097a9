#pragma once

#include <QString>
#include <stdexcept>

// Raised when a write cannot reach the file; the message is "Unable to write to <path>".
class EIniFileException : public std::runtime_error {
public:
    explicit EIniFileException(const QString& message)
        : std::runtime_error(message.toStdString())
    {}
};

// An INI file with the semantics of the Windows private-profile functions: every read
// looks at the file as it is now and every write reaches the file before it returns.
// Sections and keys compare without regard to case, the first of duplicate keys wins,
// one pair of surrounding quotes is stripped and values are cut at 2047 characters.
// Writes keep comments and the order of the file and never add a byte-order mark.
// Files larger than MaxFileSize read as missing, so a hostile file cannot exhaust memory.
class TIniFile {
public:
    static constexpr qint64 MaxFileSize = 1024 * 1024;

    explicit TIniFile(QString path);

    const QString& FileName() const { return m_path; }

    QString ReadString(const QString& section, const QString& key,
                       const QString& defaultValue) const;
    int ReadInteger(const QString& section, const QString& key, int defaultValue) const;
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);

private:
    QString m_path;
};
