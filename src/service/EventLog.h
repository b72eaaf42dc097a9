#pragma once

// What the service says, one line per event on standard error: to the journal when systemd
// reads it, with the syslog priority in front as systemd's convention asks ("<6>client
// 127.0.0.1 connected"), and as plain lines in a terminal.
//
// Lines of one kind beyond a few a second are held back and counted, and the count follows in
// one line when that second is over: a client that connects and goes a thousand times a second
// costs the journal a handful of lines a second, not a thousand. Nothing is timed while nothing
// is held back.
//
// Writing never waits for the journal: a journal that does not take a line (journald busy or
// stuck) must not stop the service from answering its signals. Such lines are lost, counted,
// and the count is said before the next line the journal takes. A terminal or a file is
// written as usual.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <chrono>

class EventLog : public QObject {
    Q_OBJECT
public:
    enum class Priority { error = 3, warning = 4, info = 6 };
    // What a line is about: each kind has its own share of lines.
    enum class Kind {
        service,
        settings,
        listening,
        client,
        refused,
        panel,
        recording,
        undelivered
    };
    static constexpr int kindCount = int(Kind::undelivered) + 1;
    static constexpr int linesPerSecond = 5;

    explicit EventLog(QObject* parent = nullptr);

    // Whether standard error is the journal's stream (JOURNAL_STREAM names it).
    bool toJournal() const { return m_toJournal; }
    void write(Kind kind, Priority priority, const QString& line);
    // Says at once how many lines are held back, for the end of the run.
    void flush();
    // A line as write() would write it, for a thread that cannot wait for the event loop.
    QByteArray line(Priority priority, const QString& text) const;

private:
    struct Share {
        std::chrono::steady_clock::time_point windowStart{};
        int written = 0;
        int heldBack = 0;
        Priority heldPriority = Priority::info;
        QTimer summary;
    };

    void emitLine(Priority priority, const QString& text);
    // Writes the whole of bytes, or nothing where the journal takes nothing now.
    bool writeOut(const QByteArray& bytes) const;
    void summarize(Kind kind);

    bool m_toJournal = false;
    // Lines the journal did not take since the last one it took.
    int m_lost = 0;
    std::array<Share, kindCount> m_shares;
};
