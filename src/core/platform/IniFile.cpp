#include "platform/IniFile.h"

#include "platform/BoundedFile.h"
#include "platform/Numbers.h"

#include <QAnyStringView>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <algorithm>
#include <optional>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <unistd.h>
#endif

// SimpleIni cannot be used here although it reads the format: its Save() renders the file
// anew from its own model (blank lines and stray lines dropped, duplicate sections merged,
// " = " around every value), without multi-key mode the last duplicate key wins, it strips
// no single quotes, and its wide-character converter needs sources Debian does not ship.
// The format is line based and small enough to read and edit line by line ourselves.

namespace {

constexpr qsizetype maxValueLength = 2047;
constexpr QByteArrayView utf8Bom("\xEF\xBB\xBF");

bool sameName(QByteArrayView utf8Name, QStringView name)
{
    return QAnyStringView::compare(QUtf8StringView(utf8Name), name, Qt::CaseInsensitive) == 0;
}

// Blanks, brackets, "=" and ";" are ASCII, and no byte of a multi-byte UTF-8 sequence is,
// so a line can be taken apart before it is decoded; only names that are compared and
// the value that is asked for are ever decoded.
bool isBlankByte(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

QByteArrayView trimBlanks(QByteArrayView text)
{
    while (!text.isEmpty() && isBlankByte(text.front())) {
        text = text.sliced(1);
    }
    while (!text.isEmpty() && isBlankByte(text.back())) {
        text.chop(1);
    }
    return text;
}

// What one line of the file means to a reader.
struct LineMeaning {
    enum class Kind { Other, Section, Entry };
    Kind kind = Kind::Other;
    QByteArrayView name;
    QByteArrayView value;
};

LineMeaning interpret(QByteArrayView line)
{
    const QByteArrayView text = trimBlanks(line);
    if (text.startsWith(';')) {
        return {};
    }
    if (text.startsWith('[')) {
        const qsizetype close = text.lastIndexOf(']');
        if (close > 0) {
            return {LineMeaning::Kind::Section, trimBlanks(text.sliced(1, close - 1)), {}};
        }
    }
    const qsizetype equals = text.indexOf('=');
    if (equals < 0) {
        return {};
    }
    return {LineMeaning::Kind::Entry, trimBlanks(text.first(equals)),
            trimBlanks(text.sliced(equals + 1))};
}

// The value as the profile functions hand it out: one pair of matching quotes removed,
// then cut to the size of their buffer without leaving half a surrogate pair behind.
QString profileValue(QByteArrayView utf8Value)
{
    if (utf8Value.size() >= 2 && (utf8Value.front() == '"' || utf8Value.front() == '\'') &&
        utf8Value.back() == utf8Value.front()) {
        utf8Value = utf8Value.sliced(1, utf8Value.size() - 2);
    }
    QString value = QString::fromUtf8(utf8Value);
    if (value.size() > maxValueLength) {
        const bool splitsPair = value.at(maxValueLength - 1).isHighSurrogate();
        value.truncate(splitsPair ? maxValueLength - 1 : maxValueLength);
    }
    return value;
}

// The file's content cut into lines. An edit produces the content anew with only the one
// line it changes or adds, so everything else stays byte for byte as it was.
class IniText {
public:
    explicit IniText(QByteArrayView content);

    std::optional<QString> value(QStringView section, QStringView key) const;
    QByteArray withValue(const QString& section, const QString& key, const QString& value) const;

private:
    // Offsets into m_content: the text runs from begin to textEnd, its ending to end.
    struct Line {
        qsizetype begin;
        qsizetype textEnd;
        qsizetype end;
    };

    LineMeaning meaningOf(const Line& line) const;
    qsizetype findEntry(QStringView section, QStringView key) const;
    qsizetype findLastLineOfSection(QStringView section) const;
    QByteArray withLinesAfter(qsizetype index, const QByteArray& newLines) const;

    QByteArrayView m_content;
    QByteArray m_newline = "\n";
    QList<Line> m_lines;
};

IniText::IniText(QByteArrayView content)
    : m_content(content)
{
    qsizetype begin = content.startsWith(utf8Bom) ? utf8Bom.size() : 0;
    bool newlineKnown = false;
    while (begin < content.size()) {
        const qsizetype newline = content.indexOf('\n', begin);
        if (newline < 0) {
            m_lines.append({begin, content.size(), content.size()});
            break;
        }
        const bool crlf = newline > begin && content.at(newline - 1) == '\r';
        if (!newlineKnown) {
            m_newline = crlf ? "\r\n" : "\n";
            newlineKnown = true;
        }
        m_lines.append({begin, crlf ? newline - 1 : newline, newline + 1});
        begin = newline + 1;
    }
}

std::optional<QString> IniText::value(QStringView section, QStringView key) const
{
    const qsizetype index = findEntry(section, key);
    if (index < 0) {
        return std::nullopt;
    }
    return profileValue(meaningOf(m_lines.at(index)).value);
}

QByteArray IniText::withValue(const QString& section, const QString& key,
                              const QString& value) const
{
    const QByteArray utf8Value = value.toUtf8();
    const qsizetype entry = findEntry(section, key);
    if (entry >= 0) {
        // The key keeps the spelling the file gives it.
        const Line& line = m_lines.at(entry);
        return m_content.first(line.begin).toByteArray() + meaningOf(line).name.toByteArray() +
               '=' + utf8Value + m_content.sliced(line.textEnd).toByteArray();
    }
    const QByteArray entryLine = key.toUtf8() + '=' + utf8Value + m_newline;
    const qsizetype last = findLastLineOfSection(section);
    if (last >= 0) {
        return withLinesAfter(last, entryLine);
    }
    return withLinesAfter(m_lines.size() - 1, '[' + section.toUtf8() + ']' + m_newline + entryLine);
}

LineMeaning IniText::meaningOf(const Line& line) const
{
    return interpret(m_content.sliced(line.begin, line.textEnd - line.begin));
}

// Duplicate sections read as one, so the first entry is searched across all of them.
qsizetype IniText::findEntry(QStringView section, QStringView key) const
{
    bool inSection = false;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const LineMeaning meaning = meaningOf(m_lines.at(i));
        if (meaning.kind == LineMeaning::Kind::Section) {
            inSection = sameName(meaning.name, section);
        } else if (inSection && meaning.kind == LineMeaning::Kind::Entry &&
                   sameName(meaning.name, key)) {
            return i;
        }
    }
    return -1;
}

// The header or last entry of the first section of that name, so that a new key lands
// among its siblings and not after the comments or blank lines that precede the next one.
qsizetype IniText::findLastLineOfSection(QStringView section) const
{
    qsizetype last = -1;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const LineMeaning meaning = meaningOf(m_lines.at(i));
        if (meaning.kind == LineMeaning::Kind::Section) {
            if (last >= 0) {
                return last;
            }
            if (sameName(meaning.name, section)) {
                last = i;
            }
        } else if (last >= 0 && meaning.kind == LineMeaning::Kind::Entry) {
            last = i;
        }
    }
    return last;
}

// Index -1 stands for a file without lines. A last line without an ending first gets one.
QByteArray IniText::withLinesAfter(qsizetype index, const QByteArray& newLines) const
{
    const qsizetype at = index < 0 ? m_content.size() : m_lines.at(index).end;
    const bool needsEnding = index >= 0 && m_lines.at(index).textEnd == at;
    return m_content.first(at).toByteArray() + (needsEnding ? m_newline : QByteArray()) + newLines +
           m_content.sliced(at).toByteArray();
}

// QSaveFile writes into a temporary file named after the file and six random letters, which
// it renames over the file; a program killed at that moment leaves the temporary file behind.
constexpr int temporarySuffixLength = 6;
// No save takes this long, so an older temporary file belongs to none that is still running
// (another copy of the program saving the same file, say).
constexpr qint64 staleTemporarySeconds = 60;

bool isLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The letters are drawn from both cases, so a suffix of one case only is far more likely a
// person's own copy (".backup", ".BACKUP") than a leftover: it is left alone.
bool isTemporarySuffix(QStringView suffix)
{
    return suffix.size() == temporarySuffixLength &&
           std::all_of(suffix.begin(), suffix.end(), isLetter) &&
           std::any_of(suffix.begin(), suffix.end(), [](QChar c) { return c.isUpper(); }) &&
           std::any_of(suffix.begin(), suffix.end(), [](QChar c) { return c.isLower(); });
}

bool isOwnStaleFile(const QFileInfo& entry)
{
#ifdef Q_OS_UNIX
    if (entry.ownerId() != ::geteuid())
        return false;
#endif
    return entry.isFile() && !entry.isSymLink() &&
           entry.lastModified().secsTo(QDateTime::currentDateTime()) > staleTemporarySeconds;
}

void removeStaleTemporaries(const QString& path)
{
    const QFileInfo target(path);
    const QString prefix = target.fileName() + QLatin1Char('.');
    const QFileInfoList candidates = target.absoluteDir().entryInfoList(
        {prefix + QString(temporarySuffixLength, u'?')},
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks | QDir::CaseSensitive);
    for (const QFileInfo& entry : candidates) {
        if (entry.fileName().startsWith(prefix) &&
            isTemporarySuffix(QStringView(entry.fileName()).sliced(prefix.size())) &&
            isOwnStaleFile(entry))
            QFile::remove(entry.filePath());
    }
}

} // namespace

TIniFile::TIniFile(QString path)
    : m_path(std::move(path))
{}

QString TIniFile::ReadString(const QString& section, const QString& key,
                             const QString& defaultValue) const
{
    const BoundedFile file = BoundedFile::Read(m_path, MaxFileSize);
    return IniText(file.content).value(section, key).value_or(defaultValue);
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const
{
    QString value = ReadString(section, key, QString());
    if (value.size() >= 3 && (value.startsWith(u"0x") || value.startsWith(u"0X"))) {
        value.replace(0, 2, u'$');
    }
    return StrToIntDef(value, defaultValue);
}

// With the default passed on as 1 or 0, a value that is no number yields that default.
bool TIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const
{
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

// A file that exists but cannot be read whole is left alone rather than replaced by the one
// new key. The new content goes to a temporary file that is renamed over the old one,
// so a failure part-way never leaves a truncated file behind. The temporary file is
// unbuffered because QSaveFile::commit() ignores a short write met while flushing its
// buffer (a full disk) and would rename the cut file into place.
void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    const BoundedFile current = BoundedFile::Read(m_path, MaxFileSize);
    if (current.state == BoundedFile::State::Unusable)
        throw writeFailure(current.problem);
    if (!std::exchange(m_temporariesSwept, true))
        removeStaleTemporaries(m_path);
    const QByteArray bytes = IniText(current.content).withValue(section, key, value);
    if (bytes.size() > MaxFileSize)
        throw writeFailure(QStringLiteral("it would grow past %1 bytes").arg(MaxFileSize));
#ifdef Q_OS_UNIX
    // QSaveFile refuses a file it may not write in an English sentence of its own; the
    // system's words are what every other failure gives, in the user's language.
    if (::access(QFile::encodeName(m_path).constData(), W_OK) != 0 && errno != ENOENT)
        throw writeFailure(QString::fromLocal8Bit(std::strerror(errno)));
#endif
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        file.write(bytes) != bytes.size() || !file.commit())
        throw writeFailure(file.errorString());
}

EIniFileException TIniFile::writeFailure(const QString& reason) const
{
    return EIniFileException(m_path, reason);
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}
