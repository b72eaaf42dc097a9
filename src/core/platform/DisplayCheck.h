#pragma once

// Qt ends the process with abort() and a page of plug-in diagnostics when the application
// object cannot open a display. While one of these lives, that failure instead prints one line
// that says what is missing and ends the process with exit code 1; the messages Qt logs in the
// meantime are held back and passed on once the display is open.
class ExitCleanlyWithoutDisplay {
public:
    ExitCleanlyWithoutDisplay();
    ~ExitCleanlyWithoutDisplay();
    ExitCleanlyWithoutDisplay(const ExitCleanlyWithoutDisplay&) = delete;
    ExitCleanlyWithoutDisplay& operator=(const ExitCleanlyWithoutDisplay&) = delete;
};
