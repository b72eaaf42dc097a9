// Load generator for relay benchmarks. It plays both ends of a relay in one process: the
// panel (listening, as the bridge expects, or connecting, for a broker) and the clients.
//
//   tcpload upstream   --panel-listen P --relay R --bytes N
//       one client sends N bytes through the relay at R to the panel at P
//   tcpload downstream (--panel-listen P | --panel-connect P) --relay R --clients C --bytes N
//       the panel sends N bytes, each of C clients must receive all of them
//   tcpload latency    --panel-listen P --relay R --count K --size S
//       one client sends K messages of S bytes, the panel echoes each, round trips timed
//   tcpload flood      --panel-listen P --relay R --count K
//       one client floods the relay while the panel reads 1 MB/s; another client sends K
//       10-byte commands, one every 100 ms; the delay from each send to its arrival at the
//       panel is timed
//   tcpload hold       --panel-listen P --relay R --seconds T
//       the panel accepts the relay's connection and one client connects; both stay silent
//       for T seconds (for watching the relay while it idles)
//
// With --relay equal to the panel port the clients talk to the panel directly. Every byte
// follows a known pattern and is checked on arrival. Prints one line of figures.

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what)
{
    std::perror(what);
    std::exit(2);
}

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int listenOn(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0)
        fail("listen");
    return fd;
}

// Waits up to a minute for the relay, which may be starting under a profiler.
int connectTo(int port)
{
    for (int attempt = 0; attempt < 1200; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        ::close(fd);
        ::usleep(50000);
    }
    fail("connect");
}

int acceptOne(int listener)
{
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0)
        fail("accept");
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

void nonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Byte i of every stream is i modulo a prime, so a misplaced block shows as a mismatch.
constexpr size_t PatternPeriod = 251;
constexpr size_t ChunkSize = 256 * 1024;

const unsigned char* patternFrom(uint64_t offset)
{
    static const std::vector<unsigned char> table = [] {
        std::vector<unsigned char> bytes(ChunkSize + PatternPeriod);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(i % PatternPeriod);
        return bytes;
    }();
    return table.data() + offset % PatternPeriod;
}

// A stream that sends the pattern from offset 0 up to its total.
struct Sender {
    int fd;
    uint64_t total;
    uint64_t sent = 0;

    bool done() const { return sent >= total; }
    void pump()
    {
        while (!done()) {
            const size_t count = static_cast<size_t>(std::min<uint64_t>(ChunkSize, total - sent));
            const ssize_t written = ::send(fd, patternFrom(sent), count, MSG_NOSIGNAL);
            if (written <= 0)
                return;
            sent += static_cast<uint64_t>(written);
        }
    }
};

// A stream that must receive the pattern from offset 0 up to its total.
struct Receiver {
    int fd;
    uint64_t total;
    uint64_t received = 0;
    bool corrupt = false;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(ChunkSize);

    bool done() const { return received >= total || corrupt; }
    bool pump()
    {
        for (;;) {
            const ssize_t count = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (count == 0)
                return false;
            if (count < 0)
                return true;
            corrupt |=
                std::memcmp(buffer.data(), patternFrom(received), static_cast<size_t>(count)) != 0;
            received += static_cast<uint64_t>(count);
        }
    }
};

struct Options {
    std::string mode;
    int panelListen = 0;
    int panelConnect = 0;
    int relay = 0;
    int clients = 1;
    uint64_t bytes = 1ull << 30;
    int count = 10000;
    int size = 32;
    int seconds = 10;
};

Options parse(int argc, char** argv)
{
    Options options;
    if (argc < 2)
        fail("usage: tcpload upstream|downstream|latency|flood|hold options");
    options.mode = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--panel-listen")
            options.panelListen = std::atoi(value);
        else if (name == "--panel-connect")
            options.panelConnect = std::atoi(value);
        else if (name == "--relay")
            options.relay = std::atoi(value);
        else if (name == "--clients")
            options.clients = std::atoi(value);
        else if (name == "--bytes")
            options.bytes = std::strtoull(value, nullptr, 10);
        else if (name == "--count")
            options.count = std::atoi(value);
        else if (name == "--size")
            options.size = std::atoi(value);
        else if (name == "--seconds")
            options.seconds = std::atoi(value);
    }
    return options;
}

// Runs senders and receivers until every receiver is done; returns seconds taken.
double transfer(std::vector<Sender>& senders, std::vector<Receiver>& receivers)
{
    const auto start = Clock::now();
    std::vector<pollfd> polls;
    for (;;) {
        polls.clear();
        for (auto& sender : senders)
            if (!sender.done())
                polls.push_back({sender.fd, POLLOUT, 0});
        for (auto& receiver : receivers)
            if (!receiver.done())
                polls.push_back({receiver.fd, POLLIN, 0});
        if (std::none_of(receivers.begin(), receivers.end(),
                         [](const Receiver& r) { return !r.done(); }))
            break;
        if (::poll(polls.data(), polls.size(), 30000) <= 0)
            fail("stalled");
        for (auto& sender : senders)
            sender.pump();
        for (auto& receiver : receivers)
            if (!receiver.done() && !receiver.pump())
                fail("closed early");
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int upstream(const Options& options)
{
    const int listener = listenOn(options.panelListen);
    const int client = connectTo(options.relay);
    const int panel = acceptOne(listener);
    nonBlocking(client);
    nonBlocking(panel);
    std::vector<Sender> senders{{client, options.bytes}};
    std::vector<Receiver> receivers{{panel, options.bytes}};
    const double seconds = transfer(senders, receivers);
    std::printf("upstream bytes=%llu seconds=%.3f MBps=%.1f ok=%d\n",
                static_cast<unsigned long long>(options.bytes), seconds,
                options.bytes / seconds / 1e6, receivers[0].corrupt ? 0 : 1);
    return receivers[0].corrupt ? 1 : 0;
}

int downstream(const Options& options)
{
    std::vector<int> clients;
    int panel = -1;
    if (options.panelListen) {
        // The bridge connects to the panel when it is opened, before any client comes.
        const int listener = listenOn(options.panelListen);
        panel = acceptOne(listener);
        for (int i = 0; i < options.clients; ++i)
            clients.push_back(connectTo(options.relay));
    } else {
        for (int i = 0; i < options.clients; ++i)
            clients.push_back(connectTo(options.relay));
        panel = connectTo(options.panelConnect);
    }
    // Give the relay time to register every client before the first byte is sent.
    ::usleep(500000);
    nonBlocking(panel);
    std::vector<Sender> senders{{panel, options.bytes}};
    std::vector<Receiver> receivers;
    for (int fd : clients) {
        nonBlocking(fd);
        receivers.push_back({fd, options.bytes});
    }
    const double seconds = transfer(senders, receivers);
    const bool corrupt = std::any_of(receivers.begin(), receivers.end(),
                                     [](const Receiver& r) { return r.corrupt; });
    std::printf("downstream clients=%d bytes=%llu seconds=%.3f MBps=%.1f ok=%d\n", options.clients,
                static_cast<unsigned long long>(options.bytes), seconds,
                options.bytes / seconds / 1e6, corrupt ? 0 : 1);
    return corrupt ? 1 : 0;
}

void exchange(int fd, char* buffer, int size, bool sendFirst)
{
    auto readAll = [&] {
        for (int got = 0; got < size;) {
            const ssize_t count = ::recv(fd, buffer + got, size - got, 0);
            if (count <= 0)
                fail("recv");
            got += static_cast<int>(count);
        }
    };
    if (!sendFirst)
        readAll();
    if (::send(fd, buffer, size, MSG_NOSIGNAL) != size)
        fail("send");
    if (sendFirst)
        readAll();
}

int latency(const Options& options)
{
    const int listener = listenOn(options.panelListen);
    const int client = connectTo(options.relay);
    const int panel = acceptOne(listener);
    std::vector<char> message(options.size, 'x');
    std::vector<double> roundTrips;
    roundTrips.reserve(options.count);
    for (int i = 0; i < options.count; ++i) {
        const auto start = Clock::now();
        if (::send(client, message.data(), message.size(), MSG_NOSIGNAL) != options.size)
            fail("send");
        exchange(panel, message.data(), options.size, false);
        for (int got = 0; got < options.size;) {
            const ssize_t count = ::recv(client, message.data() + got, options.size - got, 0);
            if (count <= 0)
                fail("recv");
            got += static_cast<int>(count);
        }
        roundTrips.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(roundTrips.begin(), roundTrips.end());
    std::printf("latency count=%d median_us=%.1f p99_us=%.1f\n", options.count,
                roundTrips[roundTrips.size() / 2], roundTrips[roundTrips.size() * 99 / 100]);
    return 0;
}
// The panel takes 10 KiB every 10 ms from a receive buffer of 128 KiB, as a small device
// would; what the flood leaves behind is the relay's to hold.
int flood(const Options& options)
{
    constexpr size_t panelBytesPerTick = 10 * 1024;
    constexpr auto panelTick = std::chrono::milliseconds(10);
    constexpr auto commandInterval = std::chrono::milliseconds(100);
    constexpr char command[] = "COMMAND#\r\n";
    constexpr size_t commandSize = sizeof command - 1;
    const int listener = listenOn(options.panelListen);
    const int panel = acceptOne(listener);
    const int receiveBuffer = 128 * 1024;
    ::setsockopt(panel, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const int flooder = connectTo(options.relay);
    const int commander = connectTo(options.relay);
    nonBlocking(panel);
    nonBlocking(flooder);
    std::vector<char> floodBlock(ChunkSize, 'f');
    std::vector<char> received(panelBytesPerTick);
    std::vector<Clock::time_point> sentAt;
    std::vector<double> delays;
    // A command may be split across reads: keep the tail of the previous read.
    std::string carry;
    auto nextCommand = Clock::now() + std::chrono::seconds(1);
    auto nextRead = Clock::now();
    while (static_cast<int>(delays.size()) < options.count) {
        while (::send(flooder, floodBlock.data(), floodBlock.size(), MSG_NOSIGNAL) > 0) {
        }
        const auto now = Clock::now();
        if (static_cast<int>(sentAt.size()) < options.count && now >= nextCommand) {
            if (::send(commander, command, commandSize, MSG_NOSIGNAL) != ssize_t(commandSize))
                fail("send");
            sentAt.push_back(now);
            nextCommand += commandInterval;
        }
        if (now >= nextRead) {
            const ssize_t count = ::recv(panel, received.data(), received.size(), 0);
            if (count == 0)
                fail("closed early");
            if (count > 0) {
                carry.append(received.data(), size_t(count));
                for (size_t at; (at = carry.find(command)) != std::string::npos;) {
                    delays.push_back(std::chrono::duration<double, std::milli>(
                                         Clock::now() - sentAt.at(delays.size()))
                                         .count());
                    carry.erase(0, at + commandSize);
                }
                if (carry.size() > commandSize)
                    carry.erase(0, carry.size() - commandSize);
            }
            nextRead += panelTick;
        }
        ::usleep(1000);
    }
    std::sort(delays.begin(), delays.end());
    std::printf("flood count=%d median_ms=%.1f p99_ms=%.1f\n", options.count,
                delays[delays.size() / 2], delays[delays.size() * 99 / 100]);
    return 0;
}

int hold(const Options& options)
{
    const int listener = listenOn(options.panelListen);
    const int panel = acceptOne(listener);
    const int client = connectTo(options.relay);
    ::sleep(static_cast<unsigned>(options.seconds));
    // Anything the relay sent meanwhile would have been traffic it made up.
    char byte;
    const bool silent =
        ::recv(panel, &byte, 1, MSG_DONTWAIT) < 0 && ::recv(client, &byte, 1, MSG_DONTWAIT) < 0;
    std::printf("hold seconds=%d ok=%d\n", options.seconds, silent ? 1 : 0);
    return silent ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    if (options.mode == "upstream")
        return upstream(options);
    if (options.mode == "downstream")
        return downstream(options);
    if (options.mode == "latency")
        return latency(options);
    if (options.mode == "flood")
        return flood(options);
    if (options.mode == "hold")
        return hold(options);
    fail("unknown mode");
}
