#pragma once

class QObject;

// Ends the event loop on SIGTERM, SIGINT or SIGHUP (a service stop, Ctrl+C, a closed
// terminal, the end of the session), so that the normal shutdown still writes the settings
// and closes the traffic log. Only the first one is handled so: from then on the three have
// their default action again, and a second one ends the process at once, whatever the
// shutdown is waiting for.
void QuitOnTerminationSignals(QObject* owner);
// Whether a termination signal has come: whoever sent it is ending the program, possibly with
// the session, and nobody may be left to answer a question.
bool TerminationRequested();
// Gives the three signals their default action, for when the event loop has ended and a
// signal could no longer end it: shutdown must never outlast a request to stop.
void RestoreDefaultTerminationSignals();
