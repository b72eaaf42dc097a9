#pragma once

class QKeySequence;
class QString;
class QWidget;

// Makes control show its tool tip as the plain text it is. Qt shows a tool tip as rich text
// whenever it looks like markup, and offers no setting against that; a hint from a language
// file would otherwise apply tags and load pictures from any path it names.
void ShowToolTipAsPlainText(QWidget* control);

// Shows the keys that work the control after its tool tip, as "Help (F1)". The tool tip's
// text itself stays the hint, whichever language file sets it.
void ShowShortcutInToolTip(QWidget* control, const QKeySequence& keys);

// The tool tip as the control shows it, shortcut included.
QString ToolTipAsShown(QWidget* control);
