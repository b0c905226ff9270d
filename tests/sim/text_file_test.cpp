// --init files are decoded whole as UTF-8: what is not text is refused at its line and column.
#include "init_file.h"
#include "tag_init.h"
#include "text_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace dvpsim;

namespace {

// Every byte of a literal, NULs included.
template <size_t N> QByteArray Bytes(const char (&text)[N])
{
    // N includes the NUL that ends the literal, hence N - 1. Passing the length keeps embedded
    // NULs; a conversion from a plain char pointer would stop at the first one.
    return QByteArray(text, int(N - 1));
}

// Columns count characters, not bytes: the three bytes of 水 are one column, so the cut-off
// character after it is at 1:2. A lone CR ends a line, while CR LF ends just one.
TEST(TextFile, RefusesWhatIsNotUtf8Text)
{
    const struct {
        QByteArray bytes;
        const char *error;
    } cases[] = {
        {Bytes("D1=1\n\0D2=2\n"), "2:1: NUL byte (save the file as UTF-8 text)"},
        {"name,address\nA\xff,D1\n", "2:2: byte 0xFF is not UTF-8 (save the file as UTF-8 text)"},
        {"name,address\nA\xfe,D1\n", "2:2: byte 0xFE is not UTF-8 (save the file as UTF-8 text)"},
        // UTF-16 as a spreadsheet may save it, told by its byte-order mark.
        {Bytes("\xff\xfen\0a\0m\0e\0"), "1:1: the file is UTF-16 (save the file as UTF-8 text)"},
        {Bytes("n\0a\0m\0e\0"), "1:2: NUL byte (save the file as UTF-8 text)"},
        {"name,address\r\nA,D1\r\n\xef\xbb\xbf"
         "B,D2\n",
         "3:1: byte-order mark inside the file (two files joined?)"},
        {"\xc0\xaf", "1:1: byte 0xC0 is not UTF-8 (save the file as UTF-8 text)"},  // overlong '/'
        {"ok\xed\xa0\x80",
         "1:3: byte 0xED is not UTF-8 (save the file as UTF-8 text)"},  // surrogate
        {"\xe6\xb0\xb4\xe4\xbd", "1:2: byte 0xE4 is not UTF-8 (save the file as UTF-8 text)"},
        {"a\rb\xff", "2:2: byte 0xFF is not UTF-8 (save the file as UTF-8 text)"},
    };
    for (const auto &c : cases) {
        QString text, error;
        EXPECT_FALSE(DecodeText(c.bytes, &text, &error)) << c.bytes.toHex().toStdString();
        EXPECT_EQ(error.toStdString(), c.error) << c.bytes.toHex().toStdString();
    }
    QString text, error;
    // A byte-order mark at the very start is dropped, unlike one further in. The input also mixes
    // three-byte and four-byte characters.
    ASSERT_TRUE(
        DecodeText("\xef\xbb\xbfname,address\n\xe6\xb0\xb4\xf0\x9f\x92\xa7,D1\n", &text, &error))
        << error.toStdString();
    EXPECT_EQ(text, QStringLiteral("name,address\n水💧,D1\n"));
}

// C0 controls, DEL and C1 controls become \x and two hex digits, so U+0085 gives \x85; printable
// text such as 水 stays as it is.
TEST(TextFile, ControlCharactersAreShownEscaped)
{
    EXPECT_EQ(EscapeControls(QStringLiteral("ok\rFAKE \x1b]0;t\x07 \x7f\u0085 水")).toStdString(),
              "ok\\x0dFAKE \\x1b]0;t\\x07 \\x7f\\x85 水");
}

// The whole file is applied, or none of it: nothing is cut short at a NUL.
TEST(TextFile, InitFilesAreReadWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file is closed when f goes out of scope, so its bytes are flushed before the loader
    // opens it. The returned path is also the prefix of the expected errors.
    auto file = [&](const char *name, const QByteArray &bytes) {
        QFile f(dir.filePath(QLatin1String(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    PlcModel model;
    QString error;
    const QString init = file("init.txt", Bytes("D201=1\n\0\nD202=33\n"));
    EXPECT_FALSE(ApplyInitFile(model, init, &error));
    EXPECT_EQ(error, init + QStringLiteral(":2:1: NUL byte (save the file as UTF-8 text)"));

    const QString tags = file("tags.csv", Bytes("name,address,initial\nA,D201,1\n\0B,D202,33\n"));
    ASSERT_TRUE(IsTagListFile(tags));
    EXPECT_FALSE(ApplyTagListFile(model, tags, &error));
    EXPECT_EQ(error, tags + QStringLiteral(":3:1: NUL byte (save the file as UTF-8 text)"));

    // A lossy decode would turn 0xFF and 0xFE into the same replacement character and give both
    // rows one name. The first bad byte is reported instead.
    const QString twoBytes = file("names.csv", "name,address\nA\xff,D1\nA\xfe,D2\n");
    EXPECT_FALSE(ApplyTagListFile(model, twoBytes, &error));
    EXPECT_TRUE(error.endsWith(QStringLiteral(":2:2: byte 0xFF is not UTF-8 (save the file as "
                                              "UTF-8 text)")))
        << error.toStdString();
}

}  // namespace
