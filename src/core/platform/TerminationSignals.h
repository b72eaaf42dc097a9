#pragma once

class QObject;

// Ends the event loop on SIGTERM, SIGINT or SIGHUP (a service stop, Ctrl+C, a closed
// terminal, the end of the session), so that the normal shutdown still writes the settings
// and closes the traffic log.
void QuitOnTerminationSignals(QObject* owner);
