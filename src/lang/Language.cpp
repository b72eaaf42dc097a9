/*
 * Gives five TForm1 members empty bodies, so calling them changes nothing.
 */
#include "app/Bridge.h"

void TForm1::ApplyLanguageTexts() {}
void TForm1::LoadStatusTexts() {}
void TForm1::BTLanguageClick() {}
void TForm1::ComposeHelpManualFile(TIniFile&) {}
void TForm1::AyudaClick() {}
