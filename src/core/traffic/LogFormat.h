#pragma once

#include <QLocale>
#include <QString>

// What the CSV traffic log's writer and its readers agree on: the fixed texts of the two
// header lines, the prefix of the panel's blocks, and the formats of the date and time texts.
namespace LogFormat {
// Line 1: "<caption> Fecha:<date> Hora Inicio:<time>".
inline constexpr char DateMark[] = " Fecha:";
inline constexpr char TimeMark[] = " Hora Inicio:";
// Line 2.
inline constexpr char ColumnNames[] = "Fecha;Hora;Tipo;Datos";
// The data of a panel's block starts with this; a client's starts "<address>: ".
inline constexpr char PanelPrefix[] = "RX:";
inline constexpr char ClientSeparator[] = ": ";

// The locale's short date format with a four-digit year.
QString DateFormat(const QLocale& locale);
// The locale's long time format without its time-zone name.
QString TimeFormat(const QLocale& locale);
} // namespace LogFormat
