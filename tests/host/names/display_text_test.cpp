/*
 * Checks two renderings of free text: one for a terminal, where control characters become visible
 * escapes, and one for a CSV field, which adds quoting and keeps a leading formula sign from
 * starting the field.
 */
#include "names/display_text.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayText, TerminalTextEscapesEveryControlCharacter)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"Tank.Level", "Tank.Level"},
        {"\x1b]52;c;b3duZWQ=\x07", "\\x1b]52;c;b3duZWQ=\\x07"},  // clipboard write
        {"ok\rFAKE", "ok\\x0dFAKE"},
        {"a\x08\x08\x7f", "a\\x08\\x08\\x7f"},
        {"\xc2\x9b"
         "2J",
         "\\x9b2J"},  // C1 CSI
        {"line\nnext\tcol", "line\\x0anext\\x09col"},
        {"水位 m³", "水位 m³"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TerminalText(QString::fromUtf8(c.in)).toStdString(), c.out) << c.in;
    // With the second argument true, newline and tab pass through, while the escape character is
    // still written out.
    EXPECT_EQ(TerminalText(QStringLiteral("a\nb\t\x1b"), true).toStdString(), "a\nb\t\\x1b");
    EXPECT_EQ(CodePointName(0x1b).toStdString(), "U+001B");
}

TEST(DisplayText, CsvTextIsReadBackAsWrittenAndNeverAsAFormula)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"Pump1", "Pump1"},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"a\"", "\"a\"\"\""},
        {"a,b", "\"a,b\""},
        {"=1+2", "\"'=1+2\""},
        {"+cmd|' /C calc'!A0", "\"'+cmd|' /C calc'!A0\""},
        {"-2+3", "\"'-2+3\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {" x", "\" x\""},
        {"a\x1b", "a\\x1b"},
        {"", ""},
    };
    // A field starting with =, +, - or @ gets an apostrophe in front and quotes around it. A
    // leading space also forces quotes, and an empty field stays empty.
    for (const auto &c : cases)
        EXPECT_EQ(CsvText(QString::fromUtf8(c.in)).toStdString(), c.out) << c.in;
}

}  // namespace
