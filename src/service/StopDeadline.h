#pragma once

// Ends the process when a stop outlasts its time, whatever holds it up: a disk that does not
// answer, a relay thread that hangs. It waits on a thread of its own, as the one held up may
// be the main thread.

#include <QByteArray>
#include <chrono>

namespace StopDeadline {
// After limit, writes lastLine to standard error and ends the process with a failure.
void start(std::chrono::milliseconds limit, QByteArray lastLine);
} // namespace StopDeadline
