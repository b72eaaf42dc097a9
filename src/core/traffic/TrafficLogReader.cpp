/*
 * Turns the log files of one session back into the blocks they recorded, as pieces of raw bytes
 * with their direction and client. next() runs a state machine: openNextFile and readHeader lead
 * to the records, startRecord reads a line up to its data, and readBytes decodes that data until
 * the line ends. They share m_window, a sliding buffer over the file, so a long line passes
 * through a fixed amount of memory. Unreadable or backward times are warned of, while a malformed
 * line ends the reading with an error text. OrderSession uses one reader per file to sort files by
 * their start and to check that they follow one another.
 */
#include "traffic/TrafficLogReader.h"

#include "traffic/LogFormat.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <cstring>

namespace {
// A header line longer than this is no header: its caption would be absurd.
constexpr qsizetype headerLimit = 64 * 1024;
// Where a record's data starts at the latest: date, time, type and client address are short.
constexpr qsizetype lineStartLimit = 4096;

// The value of a hexadecimal digit by its character code, -1 for other characters. Small letters
// count too, although the log is written with capitals.
constexpr std::array<signed char, 256> hexValues()
{
    std::array<signed char, 256> values{};
    values.fill(-1);
    for (int digit = 0; digit < 10; ++digit)
        values['0' + digit] = static_cast<signed char>(digit);
    for (int digit = 0; digit < 6; ++digit) {
        values['A' + digit] = static_cast<signed char>(10 + digit);
        values['a' + digit] = static_cast<signed char>(10 + digit);
    }
    return values;
}

constexpr auto HexValues = hexValues();

int hexValue(char digit)
{
    return HexValues[static_cast<unsigned char>(digit)];
}

// The line's length without its line end, or -1 when no line end lies within the bytes.
qsizetype lineLength(const char* data, qsizetype size)
{
    const auto* end = static_cast<const char*>(std::memchr(data, '\n', size_t(size)));
    if (!end)
        return -1;
    const qsizetype length = end - data;
    return length > 0 && data[length - 1] == '\r' ? length - 1 : length;
}

qsizetype lineEndLength(const char* data, qsizetype size)
{
    if (size >= 1 && data[0] == '\n')
        return 1;
    if (size >= 2 && data[0] == '\r' && data[1] == '\n')
        return 2;
    return 0;
}

// A few bytes of the file as the error message shows them.
QString shown(const char* data, qsizetype size)
{
    QString text;
    for (qsizetype i = 0; i < std::min<qsizetype>(size, 8); ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (byte == '\r' || byte == '\n')
            break;
        text += byte >= 32 && byte < 127
                    ? QString(QLatin1Char(char(byte)))
                    : QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return text.isEmpty() ? QStringLiteral("the end of the line")
                          : QLatin1Char('"') + text + QLatin1Char('"');
}

// The formats the program writes dates and times in, for the locales of its languages and
// the plain C locale; the running system's own locale is tried first, as the log was most
// likely written on this computer. A day and a month that could be either are told apart by
// the time, which only the locales that write a month first also write with AM and PM.
QList<QLocale> stampLocales()
{
    QList<QLocale> locales{QLocale()};
    for (const char* name :
         {"es_ES", "en_GB", "en_US", "de_DE", "fr_FR", "it_IT", "pt_PT", "pt_BR", "nl_NL", "pl_PL",
          "cs_CZ", "hu_HU", "ro_RO", "ru_RU", "el_GR", "sv_SE", "C"})
        locales.append(QLocale(QLatin1String(name)));
    return locales;
}
} // namespace

LogFileWindow::LogFileWindow(qsizetype capacity)
    : m_buffer(capacity, Qt::Uninitialized)
{}

bool LogFileWindow::open(const QString& path, qint64 offset)
{
    m_file.close();
    m_file.setFileName(path);
    m_begin = m_end = 0;
    m_fileOffset = offset;
    m_failed = false;
    return m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) &&
           (offset == 0 || m_file.seek(offset));
}

// Makes count bytes available in one run and returns how many there are: more if the read gave
// more, fewer at the end of the file, after a failure or when the buffer is smaller. Unread bytes
// may move to the buffer's front, so pointers from data() must be fetched again after a call. With
// capacity 16, m_begin 12 and m_end 16, fill(8) moves 4 bytes and asks for up to 12 more.
qsizetype LogFileWindow::fill(qsizetype count)
{
    count = std::min(count, capacity());
    if (available() >= count || m_failed)
        return available();
    if (m_begin > 0) {
        std::memmove(m_buffer.data(), m_buffer.constData() + m_begin, size_t(available()));
        m_end -= m_begin;
        m_begin = 0;
    }
    while (m_end < count) {
        const qint64 read = m_file.read(m_buffer.data() + m_end, capacity() - m_end);
        if (read <= 0) {
            m_failed = read < 0;
            break;
        }
        m_end += read;
        m_fileOffset += read;
    }
    return available();
}

// Works for lines longer than the buffer, discarding one filling after another until a line feed
// turns up. False means that no further line feed was found and the rest is consumed.
bool LogFileWindow::skipLine()
{
    while (fill(1) > 0) {
        const auto* end = static_cast<const char*>(std::memchr(data(), '\n', size_t(available())));
        if (end) {
            consume(end - data() + 1);
            return true;
        }
        consume(available());
    }
    return false;
}

// The lower bounds keep readBytes going: a piece takes at least one byte, and the window holds the
// four bytes it looks at together.
TrafficLogReader::TrafficLogReader(QStringList files, qsizetype pieceBytes, qsizetype bufferBytes)
    : m_files(std::move(files))
    , m_pieceBytes(std::max<qsizetype>(pieceBytes, 1))
    , m_window(std::max<qsizetype>(bufferBytes, 16))
    , m_bytes(m_pieceBytes, Qt::Uninitialized)
{}

TrafficLogReader::~TrafficLogReader() = default;

const QString& TrafficLogReader::file() const
{
    static const QString none;
    return m_fileIndex >= 0 && m_fileIndex < m_files.size() ? m_files.at(m_fileIndex) : none;
}

// openNextFile and startRecord return true to go on with the state they left, so notes and blank
// lines pass without a return to the caller. False means the end or an error, which error() tells
// apart. The piece's views point into m_bytes and m_client and hold until the next call.
bool TrafficLogReader::next(Piece& piece)
{
    for (;;) {
        switch (m_state) {
        case State::BetweenFiles:
            if (!openNextFile())
                return false;
            break;
        case State::BetweenRecords:
            if (!startRecord())
                return false;
            break;
        case State::InBlock:
            return readBytes(piece);
        case State::Done:
            return false;
        }
    }
}

bool TrafficLogReader::openNextFile()
{
    if (m_fileIndex + 1 >= m_files.size()) {
        m_state = State::Done;
        return false;
    }
    ++m_fileIndex;
    m_line = 0;
    m_lineOffset = 0;
    // Cleared so that the first record's stamp is read with the new file's format even if its text
    // is the same. m_stampSeconds stays, so a time that goes back between two files is noticed.
    m_stamp.clear();
    // A pipe without a writer would block the reading, and a device need never end.
    const QFileInfo info(file());
    if (info.exists() && !info.isFile()) {
        m_state = State::Done;
        m_error = file() + QStringLiteral(": not a regular file");
        return false;
    }
    if (!m_window.open(file())) {
        m_state = State::Done;
        m_error = file() + QStringLiteral(": cannot be read: ") + m_window.openError();
        return false;
    }
    return readHeader();
}

bool TrafficLogReader::readHeader()
{
    m_line = 1;
    m_window.fill(headerLimit);
    if (m_window.available() >= 3 && std::memcmp(m_window.data(), "\xEF\xBB\xBF", 3) == 0)
        m_window.consume(3);
    if (m_window.available() == 0)
        return fail(QStringLiteral("the file is empty, not a traffic log"));
    qsizetype length = lineLength(m_window.data(), m_window.available());
    if (length < 0)
        return fail(QStringLiteral("no line end within %1 bytes: not a traffic log")
                        .arg(std::min(headerLimit, m_window.capacity())));
    const QByteArrayView header(m_window.data(), length);
    // Both marks are looked for from the end, so a caption that contains the same text stays
    // whole.
    const qsizetype timeMark = header.lastIndexOf(QByteArrayView(LogFormat::TimeMark));
    const qsizetype dateMark =
        timeMark < 0 ? -1 : header.first(timeMark).lastIndexOf(QByteArrayView(LogFormat::DateMark));
    if (dateMark < 0)
        return fail(
            QStringLiteral("not the header of a traffic log (\"<caption>%1<date>%2<time>\")")
                .arg(QLatin1String(LogFormat::DateMark), QLatin1String(LogFormat::TimeMark)));
    m_caption = QString::fromUtf8(header.first(dateMark));
    const qsizetype dateStart = dateMark + qsizetype(std::strlen(LogFormat::DateMark));
    const QString dateText = QString::fromUtf8(header.sliced(dateStart, timeMark - dateStart));
    const QString timeText =
        QString::fromUtf8(header.sliced(timeMark + qsizetype(std::strlen(LogFormat::TimeMark))));
    bool known = false;
    // The first locale that reads both date and time wins, and m_format keeps it for the records
    // of this file.
    for (const QLocale& locale : stampLocales()) {
        m_format = {locale, LogFormat::DateFormat(locale), LogFormat::TimeFormat(locale)};
        const QDate date = locale.toDate(dateText, m_format.date);
        const QTime time = locale.toTime(timeText, m_format.time);
        if (date.isValid() && time.isValid()) {
            m_startSeconds = QDateTime(date, time).toSecsSinceEpoch();
            known = true;
            break;
        }
    }
    if (!known)
        return fail(QStringLiteral("the date \"%1\" and time \"%2\" are in no known format")
                        .arg(dateText, timeText));
    m_window.skipLine();

    m_line = 2;
    m_lineOffset = m_window.offset();
    m_window.fill(headerLimit);
    length = lineLength(m_window.data(), m_window.available());
    // Without a line end, what is left counts as the line, so a log that ends right after its
    // column names is read as one without records.
    if (length < 0 && m_window.available() < headerLimit)
        length = m_window.available();
    if (QByteArrayView(m_window.data(), std::max<qsizetype>(length, 0)) !=
        QByteArrayView(LogFormat::ColumnNames))
        return fail(QStringLiteral("expected the column names \"%1\", found %2")
                        .arg(QLatin1String(LogFormat::ColumnNames),
                             shown(m_window.data(), m_window.available())));
    m_window.skipLine();
    m_state = State::BetweenRecords;
    return true;
}

// Returns true also when it began no block: a blank line or a note is passed with the state
// unchanged, and the end of the file leads to BetweenFiles.
bool TrafficLogReader::startRecord()
{
    if (m_window.fill(std::min(lineStartLimit, m_window.capacity())) == 0) {
        if (m_window.failed())
            return fail(QStringLiteral("cannot be read further"));
        m_state = State::BetweenFiles;
        return true;
    }
    ++m_line;
    m_lineOffset = m_window.offset();
    const char* data = m_window.data();
    const qsizetype available = std::min(m_window.available(), lineStartLimit);
    if (const qsizetype blank = lineEndLength(data, available)) {
        m_window.consume(blank);
        return true;
    }
    // One pass over the line's start for the fields' separators: a record is mostly its data.
    std::array<qsizetype, 3> separators{};
    int found = 0;
    qsizetype at = 0;
    // In "01/02/2024;10:20:30;;RX:41 " the separators lie at 10, 19 and 20, and at stops at 21,
    // where the data starts. The third directly after the second means an empty type, which marks
    // a block.
    for (; at < available && found < 3 && data[at] != '\n'; ++at) {
        if (data[at] == ';')
            separators[found++] = at;
    }
    if (found < 3)
        return fail(QStringLiteral("not a record \"date;time;type;data\""));
    const qsizetype timeEnd = separators[1];
    const qsizetype typeEnd = separators[2];
    // A record with a type is a note and not a block; it is skipped before its time is looked at,
    // so it can neither cause a warning nor change the stamp.
    if (typeEnd > timeEnd + 1) {
        m_window.skipLine();
        return true;
    }
    if (!setStamp(QByteArrayView(data, timeEnd)))
        return false;

    const QByteArrayView field(data + at, available - at);
    qsizetype dataStart = 0;
    if (field.startsWith(QByteArrayView(LogFormat::PanelPrefix))) {
        m_direction = Direction::FromPanel;
        dataStart = qsizetype(std::strlen(LogFormat::PanelPrefix));
    } else if (field.startsWith(QByteArrayView(LogFormat::ClientSeparator))) {
        warn(QStringLiteral("a client's block without the client's address: kept as an unknown "
                            "client's"));
        m_direction = Direction::FromClient;
        m_client.clear();
        dataStart = qsizetype(std::strlen(LogFormat::ClientSeparator));
    } else {
        qsizetype separator = 0;
        while (separator + 1 < field.size() && field[separator] != '\n' &&
               (field[separator] != ':' || field[separator + 1] != ' '))
            ++separator;
        if (separator == 0 || separator + 1 >= field.size() || field[separator] != ':')
            return failAt(m_lineOffset + at,
                          QStringLiteral("the data is neither a panel's block (\"%1…\") nor a "
                                         "client's (\"<address>%2…\")")
                              .arg(QLatin1String(LogFormat::PanelPrefix),
                                   QLatin1String(LogFormat::ClientSeparator)));
        m_direction = Direction::FromClient;
        // Copied because the window's bytes do not stay in place, and only when the client
        // changes, which spares an allocation for consecutive blocks of one client.
        if (field.first(separator) != QByteArrayView(m_client))
            m_client = field.first(separator).toByteArray();
        dataStart = separator + qsizetype(std::strlen(LogFormat::ClientSeparator));
    }
    m_window.consume(at + dataStart);
    m_offset = 0;
    m_state = State::InBlock;
    return true;
}

// Decodes up to m_pieceBytes bytes of the block. With pieces of 4 bytes, a block of 10 comes as 4,
// 4 and 2 at offsets 0, 4 and 8, the third marked last; a block without bytes gives one empty
// piece that is last.
bool TrafficLogReader::readBytes(Piece& piece)
{
    char* out = m_bytes.data();
    qsizetype count = 0;
    bool last = false;
    while (!last && count < m_pieceBytes) {
        const qsizetype available = m_window.fill(3);
        const char* const begin = m_window.data();
        const char* cursor = begin;
        qsizetype left = available;
        while (left >= 3 && count < m_pieceBytes) {
            const int high = hexValue(cursor[0]);
            const int low = hexValue(cursor[1]);
            // The two values or-ed are negative if either is -1, so one test covers both digits.
            // "41" then gives 4 << 4 | 1, which is 65.
            if ((high | low) < 0 || cursor[2] != ' ')
                break;
            out[count++] = char(high << 4 | low);
            cursor += 3;
            left -= 3;
        }
        m_window.consume(cursor - begin);
        // Goes round again when the piece is full, which ends the loop, or when whole triples used
        // up the window and more bytes are needed. Fewer than three bytes to begin with are
        // handled below.
        if (count == m_pieceBytes || (left < 3 && available >= 3))
            continue;
        // A line end, the end of the file, or a last byte whose space was lost on the way.
        left = m_window.fill(4);
        // Fetched again because fill may have moved the bytes. Four bytes hold two digits and CR
        // LF, the longest ending told apart here.
        cursor = m_window.data();
        if (const qsizetype end = lineEndLength(cursor, left)) {
            m_window.consume(end);
            last = true;
        } else if (left == 0) {
            if (m_window.failed())
                return fail(QStringLiteral("cannot be read further"));
            last = true;
        } else if (left >= 2 && hexValue(cursor[0]) >= 0 && hexValue(cursor[1]) >= 0 &&
                   (left == 2 || lineEndLength(cursor + 2, left - 2) > 0)) {
            out[count++] = char(hexValue(cursor[0]) << 4 | hexValue(cursor[1]));
            m_window.consume(2);
        } else {
            return failAt(m_window.offset(),
                          QStringLiteral("expected a byte in hexadecimal and a space, found %1")
                              .arg(shown(cursor, left)));
        }
    }
    if (!last) {
        // A full piece that ends the line is the block's last.
        const qsizetype available = m_window.fill(2);
        // Without this look ahead, a block of 8 bytes in pieces of 4 would end with a third, empty
        // piece. Where no line end follows, end is 0 and nothing is consumed.
        const qsizetype end = lineEndLength(m_window.data(), available);
        m_window.consume(end);
        last = end > 0 || available == 0;
    }
    piece.direction = m_direction;
    piece.client =
        m_direction == Direction::FromClient ? QByteArrayView(m_client) : QByteArrayView();
    piece.bytes = QByteArrayView(m_bytes.constData(), count);
    piece.offset = m_offset;
    piece.last = last;
    m_offset += count;
    if (last)
        m_state = State::BetweenRecords;
    return true;
}

// A time that cannot be read, or one that goes back (a clock set back, the end of summer
// time), is warned of: the reading goes on in the records' order, a time that cannot be read
// taken as the one before.
bool TrafficLogReader::setStamp(QByteArrayView stamp)
{
    if (stamp == QByteArrayView(m_stamp))
        return true;
    m_stamp = stamp.toByteArray();
    // The first record of the session is compared with the time in its file's header, later ones
    // with the record before, across files too.
    const qint64 before = m_stamped ? m_stampSeconds : m_startSeconds;
    qint64 seconds = 0;
    if (!stampSecondsOf(stamp, seconds)) {
        warn(QStringLiteral("the date and time \"%1\" are not written as in the file's header: "
                            "taken as those of the record before")
                 .arg(QString::fromUtf8(stamp).replace(QLatin1Char(';'), QLatin1Char(' '))));
        m_stampSeconds = before;
        m_stamped = true;
        return true;
    }
    if (seconds < before)
        warn(QStringLiteral("the time goes back %1 s, to \"%2\": the records are kept in their "
                            "order")
                 .arg(before - seconds)
                 .arg(QString::fromUtf8(stamp).replace(QLatin1Char(';'), QLatin1Char(' '))));
    // The earlier time becomes the new reference: after 10:00:05, a record at 10:00:02 is warned
    // of with 3 s, and the next at 10:00:03 is not.
    m_stampSeconds = seconds;
    m_stamped = true;
    return true;
}

// seconds is left untouched on failure. OrderSession relies on this: the file's start then stays
// as its last time.
bool TrafficLogReader::stampSecondsOf(QByteArrayView stamp, qint64& seconds) const
{
    const qsizetype separator = stamp.indexOf(';');
    if (separator < 0)
        return false;
    const QString dateText = QString::fromUtf8(stamp.first(separator));
    const QString timeText = QString::fromUtf8(stamp.sliced(separator + 1));
    const QDate date = m_format.locale.toDate(dateText, m_format.date);
    const QTime time = m_format.locale.toTime(timeText, m_format.time);
    if (!date.isValid() || !time.isValid())
        return false;
    seconds = QDateTime(date, time).toSecsSinceEpoch();
    return true;
}

// Counts the blocks from the current record on whose date and time text is the same, this one
// included, going on into the following files. A second window reads ahead, so the reading
// position stays where it is. The result is at least 1, even if the file cannot be opened again.
qint64 TrafficLogReader::blocksSharingStamp() const
{
    // A count that meets another stamp leaves the window at that record. When its turn comes, the
    // window already stands there and goes on, so the same lines are not read ahead for each call.
    if (!m_ahead || m_aheadFile != m_fileIndex || m_ahead->offset() != m_lineOffset) {
        if (!m_ahead)
            m_ahead = std::make_unique<LogFileWindow>(m_window.capacity());
        m_aheadFile = m_fileIndex;
        if (!m_ahead->open(file(), m_lineOffset))
            return 1;
    }
    const qsizetype stampLength = m_stamp.size();
    qint64 count = 0;
    for (;;) {
        while (m_ahead->fill(stampLength + 2) > 0) {
            const char* data = m_ahead->data();
            if (lineEndLength(data, m_ahead->available()) == 0) {
                if (m_ahead->available() < stampLength + 2 ||
                    std::memcmp(data, m_stamp.constData(), size_t(stampLength)) != 0 ||
                    data[stampLength] != ';')
                    return std::max<qint64>(count, 1);
                // The byte after the stamp's separator is the first of the type: another separator
                // there means an empty type, so notes are passed without being counted.
                count += data[stampLength + 1] == ';' ? 1 : 0;
            }
            m_ahead->skipLine();
        }
        if (m_aheadFile + 1 >= m_files.size() || !m_ahead->open(m_files.at(m_aheadFile + 1)))
            return std::max<qint64>(count, 1);
        ++m_aheadFile;
        m_ahead->skipLine();
        m_ahead->skipLine();
    }
}

// The start of the file's last line is looked for from its end: a record may be megabytes long.
bool TrafficLogReader::lastRecordSeconds(qint64& seconds) const
{
    QFile log(file());
    if (!log.open(QIODevice::ReadOnly))
        return false;
    constexpr qint64 pieceSize = 64 * 1024;
    qint64 end = log.size();
    QByteArray piece;
    qint64 lineStart = -1;
    // Set at the last byte that is no line end, so line ends closing the file are passed over: in
    // "X\r\nABC\r\n" the line starts after the line feed before A. It lives outside the loop
    // because a line may span pieces.
    bool inLine = false;
    while (end > 0 && lineStart < 0) {
        const qint64 begin = std::max<qint64>(end - pieceSize, 0);
        if (!log.seek(begin))
            return false;
        piece = log.read(end - begin);
        if (piece.size() != end - begin)
            return false;
        for (qsizetype i = piece.size() - 1; i >= 0; --i) {
            const bool lineEnd = piece.at(i) == '\n' || piece.at(i) == '\r';
            if (!lineEnd) {
                inLine = true;
            } else if (inLine) {
                lineStart = begin + i + 1;
                break;
            }
        }
        end = begin;
    }
    if (lineStart < 0 || !log.seek(lineStart))
        return false;
    const QByteArray start = log.read(lineStartLimit);
    const qsizetype dateEnd = start.indexOf(';');
    const qsizetype timeEnd = dateEnd < 0 ? -1 : start.indexOf(';', dateEnd + 1);
    return timeEnd > 0 && stampSecondsOf(QByteArrayView(start).first(timeEnd), seconds);
}

void TrafficLogReader::warn(const QString& what)
{
    // The count rises before the early return, so it includes warnings that are not shown. After
    // ShownWarnings of them one closing message follows, then silence.
    if (++m_warnings > ShownWarnings + 1 || !m_warned)
        return;
    m_warned(m_warnings <= ShownWarnings
                 ? QStringLiteral("%1 line %2: %3").arg(file()).arg(m_line).arg(what)
                 : QStringLiteral("further warnings are counted, not shown"));
}

SessionOrder OrderSession(const QStringList& files)
{
    struct SessionFile {
        QString path;
        QString caption;
        qint64 start = 0;
        qint64 last = 0;
        int copy = 1;
    };
    static const QRegularExpression copyMark(QStringLiteral(" \\((\\d+)\\)\\.csv$"),
                                             QRegularExpression::CaseInsensitiveOption);
    QList<SessionFile> session;
    for (const QString& path : files) {
        TrafficLogReader reader({path});
        TrafficLogReader::Piece piece;
        // Reads the header and goes on to the first block. The result is ignored because a log
        // without blocks also gives false; the error text tells a real problem.
        reader.next(piece);
        if (!reader.error().isEmpty())
            return {{}, reader.error()};
        SessionFile entry{path, reader.caption(), reader.startSeconds(), reader.startSeconds()};
        reader.lastRecordSeconds(entry.last);
        entry.last = std::max(entry.last, entry.start);
        if (const auto match = copyMark.match(path); match.hasMatch())
            entry.copy = match.captured(1).toInt();
        session.append(entry);
    }
    // A file that replaced a full one within the same second differs in name by its copy mark
    // alone, so the mark decides, compared as a number: 10 comes after 9.
    std::stable_sort(session.begin(), session.end(), [](const auto& a, const auto& b) {
        return a.start != b.start ? a.start < b.start : a.copy < b.copy;
    });
    SessionOrder order;
    for (qsizetype i = 0; i < session.size(); ++i) {
        const SessionFile& file = session.at(i);
        const QString name = QFileInfo(file.path).fileName();
        order.files.append(file.path);
        if (i == 0)
            continue;
        // Neighbours are compared in start order. A start equal to the last record's second
        // passes, as a new file may follow within the same second.
        const SessionFile& before = session.at(i - 1);
        const QString beforeName = QFileInfo(before.path).fileName();
        if (QFileInfo(file.path).canonicalFilePath() == QFileInfo(before.path).canonicalFilePath())
            order.error = QStringLiteral("%1 is given twice").arg(name);
        else if (file.caption != before.caption)
            order.error = QStringLiteral("%1 and %2 are not one session: their captions differ "
                                         "(\"%3\", \"%4\")")
                              .arg(beforeName, name, before.caption, file.caption);
        else if (file.start < before.last)
            order.error = QStringLiteral("%1 and %2 are not one session: %2 starts before the "
                                         "last record of %1")
                              .arg(beforeName, name);
        // The first problem ends the check; files then holds the list only up to this file, so
        // error must be looked at first.
        if (!order.error.isEmpty())
            return order;
    }
    return order;
}

// Done makes later calls of next() return false at once. The result is false so that callers can
// pass it on directly.
bool TrafficLogReader::fail(const QString& why)
{
    m_state = State::Done;
    m_error = QStringLiteral("%1 line %2: %3").arg(file()).arg(m_line).arg(why);
    return false;
}

// The column counts bytes from 1: in a line that starts at offset 200, a fault at offset 221 is
// reported as column 22.
bool TrafficLogReader::failAt(qint64 offset, const QString& why)
{
    return fail(QStringLiteral("column %1: %2").arg(offset - m_lineOffset + 1).arg(why));
}
