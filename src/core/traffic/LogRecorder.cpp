#include "traffic/LogRecorder.h"

#include "app/SharedTables.h"
#include "platform/Clock.h"
#include "traffic/LogFileOs.h"

#include <utility>
#include <vector>

LogRecorder::LogRecorder(std::function<void(const LogFailure&)> failed,
                         std::function<void(const QString&)> replaced)
    : m_failed(std::move(failed))
    , m_replaced(std::move(replaced))
    , m_thread([this] { writeRecords(); })
{}

LogRecorder::~LogRecorder()
{
    stop();
    {
        const std::lock_guard locker(m_lock);
        m_ending = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void LogRecorder::start(int handle)
{
    const std::lock_guard locker(m_lock);
    m_handle = handle;
    m_recording = true;
}

int LogRecorder::stop()
{
    std::unique_lock locker(m_lock);
    m_recording = false;
    m_changed.wait(locker, [this] { return m_waiting.empty() && !m_writing; });
    return std::exchange(m_handle, NoFileHandle);
}

bool LogRecorder::recording() const
{
    const std::lock_guard locker(m_lock);
    return m_recording;
}

void LogRecorder::recordBlock(const QString& prefix, const QByteArray& block)
{
    hand({prefix, {}, block, true, Clock::Now()});
}

void LogRecorder::recordNote(QByteArrayView type, const QByteArray& note)
{
    hand({{}, type.toByteArray(), note, false, Clock::Now()});
}

// The writer is held in a call to the disk for at most the stall bound, so waiting that long
// for room without a record written means that the disk does not answer; a disk that takes
// records, however slowly, only slows the relay down.
void LogRecorder::hand(Record record)
{
    std::unique_lock locker(m_lock);
    for (;;) {
        const quint64 writtenBefore = m_written;
        if (m_changed.wait_for(locker, LogFileOs::StallBound, [this] {
                return !m_recording || m_waitingBytes < WaitingBytesLimit;
            }))
            break;
        if (m_written == writtenBefore) {
            m_stalled = true;
            m_recording = false;
            m_lostRecords += qint64(m_waiting.size()) + 1;
            for (const Record& given : m_waiting)
                m_waitingBytes -= given.data.size();
            m_waiting.clear();
            m_changed.notify_all();
            return;
        }
    }
    if (!m_recording)
        return;
    m_waitingBytes += record.data.size();
    m_waiting.push_back(std::move(record));
    m_changed.notify_all();
}

// Records are taken a batch at a time and written with one call to the disk, whose share of
// the work is the same for a record of a few bytes as for one of a megabyte. A batch is kept
// small enough for the slowest disk that still counts as answering.
void LogRecorder::writeRecords()
{
    std::unique_lock locker(m_lock);
    for (;;) {
        m_changed.wait(locker, [this] { return m_ending || !m_waiting.empty(); });
        if (m_waiting.empty())
            return;
        std::vector<Record> batch;
        qsizetype batchBytes = 0;
        while (!m_waiting.empty() && (batch.empty() || batchBytes < BatchBytes)) {
            batchBytes += m_waiting.front().data.size();
            batch.push_back(std::move(m_waiting.front()));
            m_waiting.pop_front();
        }
        m_writing = true;
        locker.unlock();

        LogFailure failure;
        const QString file = TrafficLogFile();
        BeginTrafficLogBatch();
        qint64 unwritten = 0;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const Record& record = batch[i];
            const bool taken =
                record.block
                    ? LogTrafficBlock(m_handle, record.prefix, record.data, &failure, record.moment)
                    : AppendTrafficLog(m_handle, record.type, record.data, &failure, record.moment);
            if (!taken) {
                unwritten = qint64(batch.size() - i);
                break;
            }
        }
        const bool written = EndTrafficLogBatch(m_handle, &failure) && unwritten == 0;
        if (written && m_replaced && TrafficLogFile() != file)
            m_replaced(TrafficLogFile());

        locker.lock();
        m_writing = false;
        m_waitingBytes -= batchBytes;
        ++m_written;
        if (written && m_stalled) {
            // Its reserve is not given back through a disk that has just stalled: the next
            // recording does that.
            LogFileOs::Close(m_handle);
            m_handle = NoFileHandle;
            failure = {TrafficLogFile(), LogFileOs::ErrorText(LogFileOs::StalledError)};
        }
        if (!written || m_stalled) {
            failure.lostRecords += unwritten;
            failure = endAfterFailure(failure);
            m_changed.notify_all();
            locker.unlock();
            m_failed(failure);
            locker.lock();
        }
        m_changed.notify_all();
    }
}

LogFailure LogRecorder::endAfterFailure(LogFailure failure)
{
    failure.lostRecords += m_lostRecords + qint64(m_waiting.size());
    m_recording = false;
    m_stalled = false;
    m_lostRecords = 0;
    m_waiting.clear();
    m_waitingBytes = 0;
    return failure;
}
