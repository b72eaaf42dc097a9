#include "traffic/LogFileOs.h"

#include "app/SharedTables.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// What the disk process is asked to do. A request names its file by a descriptor sent along
// with it, or by a path that follows it; the bytes of a write lie in the memory both share.
enum class Operation : int { makeFolder, createFile, write, truncate, remove };

struct Request {
    Operation operation;
    qint64 size;
    // For a write: how much of the file's disk space to reserve ahead of it (0: none).
    qint64 reserve = 0;
};

struct Reply {
    // 0, or the system's error number.
    int error;
};

// Nearly every record fits in one piece: a block of 256 KiB takes about 770 KiB of text.
constexpr qsizetype sharedBytes = 4 * 1024 * 1024;
constexpr int channelFd = 3;

// ---- the disk process: system calls only, no allocation, as a child of a threaded program
// must.

int sendWithDescriptor(int channel, const void* data, size_t size, int descriptor)
{
    iovec part{const_cast<void*>(data), size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (descriptor >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
    }
    ssize_t sent;
    do
        sent = ::sendmsg(channel, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == ssize_t(size) ? 0 : -1;
}

// The message's bytes and the descriptor sent with it (-1 without); false at the end.
bool receiveWithDescriptor(int channel, void* data, size_t size, ssize_t& received, int& descriptor)
{
    iovec part{data, size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    do
        received = ::recvmsg(channel, &message, MSG_CMSG_CLOEXEC);
    while (received < 0 && errno == EINTR);
    descriptor = -1;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS)
            std::memcpy(&descriptor, CMSG_DATA(header), sizeof(int));
    }
    return received > 0;
}

int writeAll(int file, const char* bytes, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t written = ::write(file, bytes + done, size_t(size - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        // Nothing written without an error: only a full device does that.
        if (written == 0)
            return ENOSPC;
        done += written;
    }
    return 0;
}

// The disk space a file takes, its reserve beyond its end included (st_blocks counts 512-byte
// units whatever the file system's block size).
std::uint64_t allocatedBytes(const struct stat& status)
{
    return std::uint64_t(status.st_blocks) * 512;
}

// A file system that finds room for a file as it grows does so page by page, which costs more
// than copying the bytes; room taken in large pieces beforehand costs nearly nothing per page.
// What a file system cannot reserve is simply written without.
void reserveAhead(int file, qint64 size, qint64 reserve)
{
    struct stat status {};
    if (reserve > 0 && ::fstat(file, &status) == 0 &&
        allocatedBytes(status) < std::uint64_t(status.st_size + size))
        ::fallocate(file, FALLOC_FL_KEEP_SIZE, status.st_size, size + reserve);
}

// The folders above it are made as any other program makes them; the log's own folder is its
// owner's alone whatever the umask, which may take bits away, hence the mode afterwards.
int makeFolder(char* path)
{
    for (char* slash = std::strchr(path + 1, '/'); slash; slash = std::strchr(slash + 1, '/')) {
        *slash = '\0';
        ::mkdir(path, 0777);
        *slash = '/';
    }
    if (::mkdir(path, S_IRWXU) == 0)
        ::chmod(path, S_IRWXU);
    return 0;
}

[[noreturn]] void serveDisk(const char* shared)
{
    struct {
        Request request;
        char path[PATH_MAX + 1];
    } message;
    for (;;) {
        ssize_t received = 0;
        int file = -1;
        if (!receiveWithDescriptor(channelFd, &message, sizeof message - 1, received, file))
            ::_exit(0);
        char* path = message.path;
        path[std::max<ssize_t>(received - ssize_t(sizeof(Request)), 0)] = '\0';
        Reply reply{0};
        int created = -1;
        switch (message.request.operation) {
        case Operation::makeFolder:
            reply.error = makeFolder(path);
            break;
        case Operation::createFile:
            created =
                ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
            if (created < 0)
                reply.error = errno;
            else
                ::fchmod(created, S_IRUSR | S_IWUSR);
            break;
        case Operation::write:
            reserveAhead(file, message.request.size, message.request.reserve);
            reply.error = writeAll(file, shared, message.request.size);
            break;
        case Operation::truncate:
            reply.error = ::ftruncate(file, off_t(message.request.size)) == 0 ? 0 : errno;
            break;
        case Operation::remove:
            reply.error = ::unlink(path) == 0 ? 0 : errno;
            break;
        }
        if (file >= 0)
            ::close(file);
        sendWithDescriptor(channelFd, &reply, sizeof reply, created);
        if (created >= 0)
            ::close(created);
    }
}

// ---- the program's side.

class DiskProcess {
public:
    // Runs one request, with the disk's error in reply; false when the disk did not answer
    // within the bound (the process is then given up). A process that cannot be had, or that
    // ended, fails the request with the system's error.
    bool call(Request request, QByteArrayView path, int file, QByteArrayView bytes, Reply& reply,
              int* created = nullptr)
    {
        const std::lock_guard locker(m_lock);
        if (!running() && !start()) {
            reply.error = errno;
            return true;
        }
        if (!bytes.isEmpty())
            std::memcpy(m_shared, bytes.data(), size_t(bytes.size()));
        QByteArray message(reinterpret_cast<const char*>(&request), sizeof request);
        message.append(path);
        if (sendWithDescriptor(m_channel, message.constData(), size_t(message.size()), file) != 0) {
            giveUp();
            reply.error = EIO;
            return true;
        }
        pollfd answer{m_channel, POLLIN, 0};
        int ready;
        do
            ready = ::poll(&answer, 1, int(LogFileOs::StallBound.count()));
        while (ready < 0 && errno == EINTR);
        if (ready != 1) {
            giveUp();
            return false;
        }
        ssize_t received = 0;
        int descriptor = -1;
        if (!receiveWithDescriptor(m_channel, &reply, sizeof reply, received, descriptor) ||
            received != sizeof reply) {
            if (descriptor >= 0)
                ::close(descriptor);
            giveUp();
            reply.error = EIO;
            return true;
        }
        if (created)
            *created = descriptor;
        else if (descriptor >= 0)
            ::close(descriptor);
        return true;
    }

private:
    bool running() const { return m_process > 0; }

    bool start()
    {
        int channels[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channels) != 0)
            return false;
        void* shared =
            ::mmap(nullptr, sharedBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) {
            ::close(channels[0]);
            ::close(channels[1]);
            return false;
        }
        const pid_t process = ::fork();
        if (process == 0) {
            // Keeps nothing of the program's: not its sockets, whose ends must not wait for
            // this process, nor the outputs whose readers wait for their end.
            ::dup2(channels[1], channelFd);
            ::close_range(0, channelFd - 1, 0);
            ::close_range(channelFd + 1, ~0U, 0);
            for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
                ::signal(signal, SIG_DFL);
            // A file grown past the process's limit is a failed write, not the end.
            ::signal(SIGXFSZ, SIG_IGN);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            serveDisk(static_cast<const char*>(shared));
        }
        ::close(channels[1]);
        if (process < 0) {
            ::close(channels[0]);
            ::munmap(shared, sharedBytes);
            return false;
        }
        m_process = process;
        m_channel = channels[0];
        m_shared = static_cast<char*>(shared);
        return true;
    }

    // The process may be held by its disk for as long as the disk does not answer: it is left
    // to end by itself when it does, and a new one serves the next call.
    void giveUp()
    {
        ::close(m_channel);
        ::munmap(m_shared, sharedBytes);
        ::waitpid(m_process, nullptr, WNOHANG);
        m_process = -1;
        m_channel = -1;
        m_shared = nullptr;
    }

    std::mutex m_lock;
    pid_t m_process = -1;
    int m_channel = -1;
    char* m_shared = nullptr;
};

DiskProcess& disk()
{
    static DiskProcess process;
    return process;
}

// The error of a call: the disk's own, or StalledError when it did not answer.
int diskCall(Request request, const QString& path, int file = -1, QByteArrayView bytes = {},
             int* created = nullptr)
{
    Reply reply{0};
    if (!disk().call(request, QFile::encodeName(path), file, bytes, reply, created))
        return LogFileOs::StalledError;
    return reply.error;
}
} // namespace

std::uint64_t LogFileOs::FreeSpaceFloor(std::uint64_t fileSystemBytes)
{
    constexpr std::uint64_t fixedFloor = std::uint64_t(256) * 1024 * 1024;
    return std::max(fileSystemBytes / 100, std::min(fixedFloor, fileSystemBytes / 4));
}

// Panel traffic can hold user codes, so what the log creates is its owner's alone. A folder or
// file that already exists keeps the permissions someone gave it.
void LogFileOs::CreateFolder(const QString& path)
{
    if (!QFileInfo(path).isDir())
        diskCall({Operation::makeFolder, 0}, QFileInfo(path).absoluteFilePath());
}

LogFileOs::CreateResult LogFileOs::CreateNew(const QString& path, int& handle, int& error)
{
    handle = -1;
    error = diskCall({Operation::createFile, 0}, path, -1, {}, &handle);
    if (error == 0 && handle >= 0) {
        // A file just created is nobody else's yet.
        ::flock(handle, LOCK_EX | LOCK_NB);
        return CreateResult::Created;
    }
    if (error == 0)
        error = EIO;
    return error == EEXIST ? CreateResult::Exists : CreateResult::Failed;
}

// Not blocking: a FIFO under a log's name must not hold the program up. Opening for writing
// changes nothing on the disk, so this needs no disk process.
int LogFileOs::OpenIdle(const QString& path)
{
    const int handle =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (handle < 0)
        return -1;
    struct stat status {};
    if (::fstat(handle, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
        ::flock(handle, LOCK_EX | LOCK_NB) == 0)
        return handle;
    ::close(handle);
    return -1;
}

qint64 LogFileOs::ReadAt(int handle, std::uint64_t offset, char* buffer, qint64 count)
{
    qint64 done = 0;
    while (done < count) {
        const ssize_t read =
            ::pread(handle, buffer + done, size_t(count - done), off_t(offset + done));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return -1;
        if (read == 0)
            break;
        done += read;
    }
    return done;
}

// A write larger than the shared memory goes in pieces. Room is reserved only where the free
// space leaves the floor after it too.
int LogFileOs::Write(int handle, QByteArrayView bytes)
{
    qint64 reserve = bytes.size() >= BulkWriteBytes ? qint64(ReserveBytes) : 0;
    struct statvfs space {};
    if (::fstatvfs(handle, &space) == 0) {
        const std::uint64_t free = std::uint64_t(space.f_bavail) * space.f_frsize;
        const std::uint64_t floor = FreeSpaceFloor(std::uint64_t(space.f_blocks) * space.f_frsize);
        if (free < floor + std::uint64_t(bytes.size()))
            return FloorError;
        if (free < floor + std::uint64_t(bytes.size()) + ReserveBytes)
            reserve = 0;
    }
    for (qsizetype done = 0; done < bytes.size(); done += sharedBytes) {
        const QByteArrayView piece = bytes.sliced(done, std::min(sharedBytes, bytes.size() - done));
        if (const int error =
                diskCall({Operation::write, piece.size(), reserve}, {}, handle, piece))
            return error;
    }
    return 0;
}

bool LogFileOs::HoldsReserve(int handle)
{
    struct stat status {};
    return ::fstat(handle, &status) == 0 &&
           allocatedBytes(status) >= std::uint64_t(status.st_size) + BulkWriteBytes;
}

void LogFileOs::Release(int handle)
{
    if (HoldsReserve(handle))
        Truncate(handle, Size(handle));
}

void LogFileOs::Truncate(int handle, std::uint64_t size)
{
    diskCall({Operation::truncate, qint64(size)}, {}, handle);
}

void LogFileOs::Remove(const QString& path)
{
    diskCall({Operation::remove, 0}, path);
}

QString LogFileOs::ErrorText(int error)
{
    if (error == StalledError)
        return DiskStalledText.arg(StallBound.count() / 1000.0);
    if (error == FloorError)
        return DiskFloorText;
    return QString::fromLocal8Bit(std::strerror(error));
}

std::uint64_t LogFileOs::Size(int handle)
{
    struct stat status {};
    if (::fstat(handle, &status) != 0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(status.st_size);
}

void LogFileOs::Close(int handle)
{
    ::close(handle);
}
