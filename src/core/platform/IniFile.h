#pragma once

#include <QString>
#include <stdexcept>

// Raised when a write cannot reach the file; the message is "Unable to write to <path>" and
// the reason says why, in the system's words where it gave any.
class EIniFileException : public std::runtime_error {
public:
    EIniFileException(const QString& path, QString reason)
        : std::runtime_error(QStringLiteral("Unable to write to %1").arg(path).toStdString())
        , m_path(path)
        , m_reason(std::move(reason))
    {}

    const QString& Path() const { return m_path; }
    const QString& Reason() const { return m_reason; }

private:
    QString m_path;
    QString m_reason;
};

// An INI file with the semantics of the Windows private-profile functions: every read
// looks at the file as it is now and every write reaches the file before it returns.
// Sections and keys compare without regard to case, the first of duplicate keys wins,
// one pair of surrounding quotes is stripped and values are cut at 2047 characters.
// Writes keep comments and the order of the file and never add a byte-order mark.
// Only regular files are read: anything else (a FIFO, a device, a folder), like a file larger
// than MaxFileSize, reads as missing and refuses writes, so a hostile file can neither block
// the program nor exhaust its memory. A write that would take a file past MaxFileSize is
// refused too, so the program never writes a file it could not read again. The bound is 1 MiB
// plus room for the program's own settings (three edit texts of at most 32767 characters,
// an address of at most 2047, a few numbers: under 200 KiB in UTF-8), so a file of up to
// 1 MiB from elsewhere can always take them all.
// The first write of each object removes the temporary files that saves of a killed program
// left beside the file.
class TIniFile {
public:
    static constexpr qint64 MaxFileSize = (1024 + 256) * 1024;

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
    EIniFileException writeFailure(const QString& reason) const;

    QString m_path;
    bool m_temporariesSwept = false;
};
