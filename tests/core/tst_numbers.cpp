/*
 * Checks two text parsers, StrToIntDef and IsDottedQuad, against tables of inputs and expected
 * results. Qt Test pairs a slot with the _data function of the same name: the _data function fills
 * the rows, then the slot runs once per row and fetches the columns by name. The number rows
 * settle which spellings count as an integer and when the default comes back instead. The address
 * rows reuse many of those spellings for the parts of an address and add the range 0 to 255.
 */
#include "bridge/DottedQuad.h"
#include "platform/Numbers.h"

#include <QTest>
#include <limits>

class TestNumbers : public QObject {
    Q_OBJECT

private slots:
    void strToIntDef_data();
    void strToIntDef();
    void isDottedQuad_data();
    void isDottedQuad();
};

namespace {
constexpr int intMax = std::numeric_limits<int>::max();
constexpr int intMin = std::numeric_limits<int>::min();
// A default that no case below reads as a number, so a fallback is never mistaken for one.
constexpr int fallback = -777;
} // namespace

void TestNumbers::strToIntDef_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("def");
    QTest::addColumn<int>("expected");

    QTest::newRow("port") << "10001" << 0 << 10001;
    QTest::newRow("empty") << "" << 0 << 0;
    QTest::newRow("letter after digits") << "12a" << 0 << 0;
    QTest::newRow("trailing blank") << "10001 " << 0 << 0;
    QTest::newRow("dollar hex") << "$FF" << 0 << 255;
    // Zero is a valid reading, so a parser that took a result of 0 for failure would return -777
    // here.
    QTest::newRow("zero is not the default") << "0" << fallback << 0;

    QTest::newRow("leading blanks") << "   12" << fallback << 12;
    // Leading spaces are skipped, but a tab is not treated as one and makes the whole text
    // unreadable.
    QTest::newRow("leading tab is no blank") << "\t12" << fallback << fallback;
    QTest::newRow("only blanks") << "   " << fallback << fallback;
    QTest::newRow("plus") << "+7" << fallback << 7;
    QTest::newRow("minus") << "-5" << fallback << -5;
    QTest::newRow("blanks then minus") << "  -5" << fallback << -5;
    QTest::newRow("blank after sign") << "- 5" << fallback << fallback;
    QTest::newRow("two signs") << "+-5" << fallback << fallback;
    QTest::newRow("sign alone") << "-" << fallback << fallback;
    QTest::newRow("minus zero") << "-0" << fallback << 0;
    QTest::newRow("leading zeros") << "007" << fallback << 7;
    QTest::newRow("many leading zeros") << "0000000000000000000012" << fallback << 12;

    QTest::newRow("largest") << "2147483647" << fallback << intMax;
    // Decimal text is held to the signed 32-bit range: one step past the end gives the default
    // instead of wrapping round to -2147483648.
    QTest::newRow("one above largest") << "2147483648" << fallback << fallback;
    QTest::newRow("smallest") << "-2147483648" << fallback << intMin;
    QTest::newRow("one below smallest") << "-2147483649" << fallback << fallback;
    QTest::newRow("far too large") << "99999999999999999999999" << fallback << fallback;

    QTest::newRow("dollar lower case") << "$ff" << fallback << 255;
    QTest::newRow("x prefix") << "x1F" << fallback << 31;
    QTest::newRow("X prefix") << "X1f" << fallback << 31;
    QTest::newRow("0x prefix") << "0x10" << fallback << 16;
    QTest::newRow("0X prefix") << "0X10" << fallback << 16;
    QTest::newRow("minus dollar") << "-$10" << fallback << -16;
    QTest::newRow("plus 0x") << "+0x1F" << fallback << 31;
    QTest::newRow("minus x") << "-x1" << fallback << -1;
    QTest::newRow("blanks before hex") << "  $A" << fallback << 10;
    // Hexadecimal text is taken as a 32-bit pattern, not held to the signed range as decimal text
    // is: all bits set reads as -1, where the decimal 4294967295 would be too large.
    QTest::newRow("all 32 bits") << "$FFFFFFFF" << fallback << -1;
    QTest::newRow("largest hex") << "$7FFFFFFF" << fallback << intMax;
    QTest::newRow("sign bit only") << "$80000000" << fallback << intMin;
    // The minus applies after the pattern is read. Negating -2147483648 in 32 bits gives the same
    // value again, while in the next row -(-1) gives 1.
    QTest::newRow("negated sign bit") << "-$80000000" << fallback << intMin;
    QTest::newRow("negated all bits") << "-$FFFFFFFF" << fallback << 1;
    // The value needs a 33rd bit and is refused. It is the value that counts, not the number of
    // digits, so the nine digits of the next row still read as 1.
    QTest::newRow("nine hex digits") << "$100000000" << fallback << fallback;
    QTest::newRow("nine digits with leading zero") << "$000000001" << fallback << 1;
    QTest::newRow("dollar alone") << "$" << fallback << fallback;
    QTest::newRow("0x alone") << "0x" << fallback << fallback;
    QTest::newRow("x alone") << "x" << fallback << fallback;
    QTest::newRow("bad hex digit") << "$FG" << fallback << fallback;
    QTest::newRow("sign after prefix") << "$-5" << fallback << fallback;
    QTest::newRow("two prefixes") << "$0x1" << fallback << fallback;
    QTest::newRow("blank after prefix") << "$ 1" << fallback << fallback;
    QTest::newRow("hex digits without prefix") << "1F" << fallback << fallback;

    QTest::newRow("exponent") << "1e3" << fallback << fallback;
    QTest::newRow("decimal point") << "1.0" << fallback << fallback;
    QTest::newRow("thousands separator") << "1,000" << fallback << fallback;
    // Unicode classes this character as a decimal digit, so a parser built on QChar::isDigit would
    // let it through; the expected rule is ASCII digits only.
    QTest::newRow("arabic-indic digit") << QString(QChar(0x0663)) << fallback << fallback;
    QTest::newRow("full-width digits")
        << QString::fromUtf16(u"\uFF11\uFF12") << fallback << fallback;
    QTest::newRow("superscript digit") << QString::fromUtf16(u"1\u00B2") << fallback << fallback;
    QTest::newRow("no-break space before")
        << QString::fromUtf16(u"\u00A012") << fallback << fallback;
    // The length 2 is passed so that the nul becomes part of the string. Without it the text would
    // end at the nul, leaving a plain "5" that reads as 5.
    QTest::newRow("embedded nul") << QString::fromUtf8("5\0", 2) << fallback << fallback;
}

void TestNumbers::strToIntDef()
{
    QFETCH(QString, text);
    QFETCH(int, def);
    QFETCH(int, expected);
    QCOMPARE(StrToIntDef(text, def), expected);
}

void TestNumbers::isDottedQuad_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");

    QTest::newRow("private address") << "192.168.1.10" << true;
    QTest::newRow("all zero") << "0.0.0.0" << true;
    QTest::newRow("all 255") << "255.255.255.255" << true;
    QTest::newRow("leading zero") << "010.1.1.1" << true;
    QTest::newRow("blank in front") << " 10.0.0.1" << true;
    QTest::newRow("blanks before every part") << " 1. 2. 3. 4" << true;
    QTest::newRow("plus sign") << "+1.2.3.4" << true;
    // The parts read as 255, 16, 1 and 0, all within range, so each hexadecimal prefix is accepted
    // inside an address too.
    QTest::newRow("hex parts") << "$FF.0x10.x1.0X0" << true;
    QTest::newRow("minus zero is zero") << "-0.0.0.0" << true;

    QTest::newRow("empty") << "" << false;
    QTest::newRow("three parts") << "1.2.3" << false;
    QTest::newRow("five parts") << "1.2.3.4.5" << false;
    QTest::newRow("trailing dot") << "1.2.3.4." << false;
    // Blanks are accepted in front of a part but not behind it, at the end of the text as well as
    // before a dot.
    QTest::newRow("trailing blank") << "1.2.3.4 " << false;
    QTest::newRow("blank before a dot") << "1 .2.3.4" << false;
    QTest::newRow("leading dot") << ".1.2.3" << false;
    QTest::newRow("empty part") << "1..2.3" << false;
    QTest::newRow("first part 256") << "256.1.1.1" << false;
    QTest::newRow("last part 256") << "1.2.3.256" << false;
    QTest::newRow("last part hex 256") << "1.2.3.$100" << false;
    QTest::newRow("hex reading as -1") << "1.2.3.$FFFFFFFF" << false;
    QTest::newRow("negative part") << "1.2.3.-4" << false;
    // This is 2 to the power of 32 plus 1: cut down to 32 bits it would be 1 and pass as a valid
    // part.
    QTest::newRow("part beyond 32 bits") << "1.2.3.4294967297" << false;
    QTest::newRow("letters") << "a.b.c.d" << false;
    QTest::newRow("prefix without digits") << "1.2.3.0x" << false;
    QTest::newRow("arabic-indic digits")
        << QString::fromUtf16(u"\u0661.\u0662.\u0663.\u0664") << false;
    QTest::newRow("only dots") << "..." << false;
}

void TestNumbers::isDottedQuad()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(IsDottedQuad(text), expected);
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestNumbers)
#include "tst_numbers.moc"
