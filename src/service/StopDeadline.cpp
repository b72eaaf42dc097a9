#include "StopDeadline.h"

#include <cstdlib>
#include <thread>
#include <unistd.h>

// The thread is never joined: the process ends before it wakes, or by its hand.
void StopDeadline::start(std::chrono::milliseconds limit, QByteArray lastLine)
{
    std::thread([limit, lastLine = std::move(lastLine)] {
        std::this_thread::sleep_for(limit);
        [[maybe_unused]] const auto written =
            ::write(STDERR_FILENO, lastLine.constData(), size_t(lastLine.size()));
        std::_Exit(EXIT_FAILURE);
    }).detach();
}
