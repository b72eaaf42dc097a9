#pragma once

class QWidget;

// Makes control show its tool tip as the plain text it is. Qt shows a tool tip as rich text
// whenever it looks like markup, and offers no setting against that; a hint from a language
// file would otherwise apply tags and load pictures from any path it names.
void ShowToolTipAsPlainText(QWidget* control);
