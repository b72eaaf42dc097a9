#pragma once

// Closes an open traffic log file.
void CloseLogFile(int handle);
