#pragma once

// Records the relayed traffic into a traffic log file on a thread of its own,
// so that the relay does not wait for the disk while the disk keeps up. Records are written in
// the order they were handed over, each with the moment it was handed over. What waits to be
// written is bounded: behind a disk slower than the link, handing over waits for room, the
// relay with it, and through the kernel the peers; memory stays bounded. The alarm traffic
// comes before its record, though: a disk that takes no record for LogFileOs::StallBound
// stops the recording as a failed write does, and the relay goes on at full speed. Whatever
// was handed over and not written is counted in the failure's report.

#include "traffic/TrafficLog.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class LogRecorder {
public:
    // The most bytes of blocks and notes waiting to be written.
    static constexpr qsizetype WaitingBytesLimit = 1 * 1024 * 1024;
    // The most bytes of blocks written with one call to the disk (a first one of any size).
    static constexpr qsizetype BatchBytes = 256 * 1024;

    // failed is called once, on the recorder's thread, when a write fails or the disk stalls:
    // the file is closed then, and nothing more is written until the next start. replaced,
    // when given, is called there with the new file's path each time a full file has been
    // replaced.
    explicit LogRecorder(std::function<void(const LogFailure&)> failed,
                         std::function<void(const QString&)> replaced = {});
    ~LogRecorder();
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    // Records from now on into the log file handle, which the recorder alone uses until stop.
    void start(int handle);
    // Returns once everything handed over is in the file, with the handle then open for the
    // caller to close (a full file has been replaced meanwhile), or NoFileHandle when a write
    // failed; within LogFileOs::StallBound when the disk has stopped answering.
    int stop();
    // Whether records are being taken: started, and no write has failed since.
    bool recording() const;

    // A block's monitor line as a record of no type; block is kept by reference while it waits.
    void recordBlock(const QString& prefix, const QByteArray& block);
    // A note as a record of its own type.
    void recordNote(QByteArrayView type, const QByteArray& note);

private:
    struct Record {
        QString prefix;
        QByteArray type;
        QByteArray data;
        bool block;
        QDateTime moment;
    };

    void hand(Record record);
    void writeRecords();
    // Ends the recording after a record that failed (or after the disk stalled): what waits
    // is not written, and is counted as lost with the records lost before.
    LogFailure endAfterFailure(LogFailure failure);

    std::function<void(const LogFailure&)> m_failed;
    std::function<void(const QString&)> m_replaced;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Record> m_waiting;
    qsizetype m_waitingBytes = 0;
    // A record is being written outside the lock.
    bool m_writing = false;
    bool m_recording = false;
    // The disk took no record for the stall bound while records waited for room: they were
    // given up, and the record being written ends the recording however it goes.
    bool m_stalled = false;
    qint64 m_lostRecords = 0;
    // Counts the records the writer has finished with, written or not.
    quint64 m_written = 0;
    // Used by the recorder's thread alone while recording.
    int m_handle = -1;
    bool m_ending = false;
    std::thread m_thread;
};
