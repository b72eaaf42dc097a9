// Feeds arbitrary bytes to the INI reader as a file (or as a node that is no regular file,
// see FileNode.h), and to the number reading and the address check as text. Besides the sanitizers
// it checks a few properties that must hold for every input, and aborts (a finding) when one does
// not.

#include "FileNode.h"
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

// The most that writing the one key below can add to a file: its section, its line and an
// ending for a last line without one.
constexpr qint64 writtenKeyRoom = 64;

// A write must read back, whatever surrounded it, unless the file had no room for it; it must
// never take the file past the size that can be read. A node that is no regular file refuses
// the write and stays as it was.
void checkWrite(TIniFile& ini, QByteArrayView input)
{
    const QString section = QStringLiteral("Form1");
    const QString key = QStringLiteral("ServerPortTCP.Text");
    const bool regular = fileNodeOf(input) == FileNode::Regular;
    try {
        ini.WriteString(section, key, QStringLiteral("10002"));
    } catch (const EIniFileException&) {
        require(!regular || input.size() + writtenKeyRoom > TIniFile::MaxFileSize,
                "write failed on a file with room for it");
        require(fileNodeKept(ini.FileName(), input), "refused write changed the file");
        return;
    }
    require(regular, "write went through a node that is no regular file");
    require(QFile(ini.FileName()).size() <= TIniFile::MaxFileSize,
            "write took the file past the readable size");
    require(ini.ReadString(section, key, QString()) == QLatin1String("10002"),
            "written value does not read back");
}

// A node that is no regular file reads as a missing file.
void checkNodeReadsAsMissing(const TIniFile& ini, QByteArrayView input)
{
    if (fileNodeOf(input) == FileNode::Regular)
        return;
    for (const Lookup& lookup : lookups) {
        require(ini.ReadString(QString::fromLatin1(lookup.section), QString::fromLatin1(lookup.key),
                               QStringLiteral("\x01")) == QLatin1String("\x01"),
                "a node that is no regular file gave a value");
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
    placeFileNode(path, bytes);
    TIniFile ini(path);
    checkReads(ini);
    checkNodeReadsAsMissing(ini, bytes);
    checkNumberReading(QString::fromUtf8(bytes));
    checkWrite(ini, bytes);
    return 0;
}
