// Feeds arbitrary bytes to the INI reader as a file, and to the number reading and the
// address check as text. Besides the sanitizers it checks a few properties that must hold
// for every input, and aborts (a finding) when one does not.

#include "bridge/DottedQuad.h"
#include "platform/IniFile.h"
#include "platform/Numbers.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

struct Lookup {
    const char* section;
    const char* key;
};

// The sections and keys the program reads, plus spellings that stress the matching.
const Lookup lookups[] = {
    {"Form1", "Top"},
    {"Form1", "Left"},
    {"Form1", "Width"},
    {"Form1", "Height"},
    {"Form1", "CurrentLanguage"},
    {"Form1", "ServerPortTCP.Text"},
    {"Form1", "RemotePort.Text"},
    {"Form1", "InitMax"},
    {"Form1", "Conecta.Hint"},
    {"Form1", "VentanaLog.Caption"},
    {"Form1", "RemotePortLabel.Caption"},
    {"Help Files", "Manual Corvantis"},
    {"Bridge", "ListenAddress"},
    {"LangId", "Language"},
    {"LangId", "LangIcon"},
    {"Panels", "PanelItem1_0"},
    {"Panels", "PanelItem4_6"},
    {"MessageBox", "Msg0"},
    {"MessageBox", "Msg4"},
    {"FrmLanguageSel", "FrmLanguageSel.Caption"},
    {"FrmLanguageSel", "ComboLanguage.Text"},
    {"form1", "TOP"},
    {"", ""},
    {"", "a"},
    {"a", ""},
    {"[a]", "="},
    {"S1", "k"},
    {"s9999", "K"},
};

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "property violated: %s\n", what);
        std::abort();
    }
}

void checkNumberReading(const QString& text)
{
    const int withZero = StrToIntDef(text, 0);
    const int withOne = StrToIntDef(text, 1);
    // The default either plays no part or is the whole answer.
    require(withZero == withOne || (withZero == 0 && withOne == 1), "StrToIntDef default");
    if (IsDottedQuad(text)) {
        require(text.count(u'.') == 3, "dotted quad with other than three dots");
    }
}

void checkReads(const TIniFile& ini)
{
    for (const Lookup& lookup : lookups) {
        const QString section = QString::fromLatin1(lookup.section);
        const QString key = QString::fromLatin1(lookup.key);
        const QString text = ini.ReadString(section, key, QStringLiteral("\x01"));
        require(text.size() <= 2047, "value longer than 2047");
        checkNumberReading(text);
        const int withZero = ini.ReadInteger(section, key, 0);
        const int withOne = ini.ReadInteger(section, key, 1);
        require(withZero == withOne || (withZero == 0 && withOne == 1), "ReadInteger default");
        const bool boolWithFalse = ini.ReadBool(section, key, false);
        const bool boolWithTrue = ini.ReadBool(section, key, true);
        require(boolWithFalse == boolWithTrue || (withZero == 0 && withOne == 1),
                "ReadBool default used for a number");
    }
}

// A write must read back, whatever surrounded it, unless the file was too large to edit.
void checkWrite(TIniFile& ini, qsizetype inputSize)
{
    const QString section = QStringLiteral("Form1");
    const QString key = QStringLiteral("ServerPortTCP.Text");
    try {
        ini.WriteString(section, key, QStringLiteral("10002"));
    } catch (const EIniFileException&) {
        require(inputSize > TIniFile::MaxFileSize, "write failed on a small file");
        return;
    }
    if (QFile(ini.FileName()).size() <= TIniFile::MaxFileSize) {
        require(ini.ReadString(section, key, QString()) == QLatin1String("10002"),
                "written value does not read back");
    }
}

QString scratchPath()
{
    static QTemporaryDir folder;
    return folder.filePath(QStringLiteral("fuzz.ini"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString path = scratchPath();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(bytes) != qint64(size)) {
            std::abort();
        }
    }
    TIniFile ini(path);
    checkReads(ini);
    checkNumberReading(QString::fromUtf8(bytes));
    checkWrite(ini, bytes.size());
    return 0;
}
