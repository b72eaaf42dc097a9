/*
 * Both bodies are empty: neither the form nor the TIniFile changes.
 */
#include "app/Bridge.h"
#include "platform/IniFile.h"

void TForm1::ReadSettings(TIniFile&) {}
void TForm1::WriteSettings(TIniFile&) {}
