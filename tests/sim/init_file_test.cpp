// The --init text format.
#include "init_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace dvpsim;

namespace {

TEST(InitFile, SetsValuesPerStation)
{
    PlcModel model(QList<int>() << 1 << 2);
    const QString text = QStringLiteral("# both stations\n"
                                        "D100=1234\n"
                                        "X17=1   # octal: X17 is input 15\n"
                                        "Y377 = 1\n"
                                        "station 2\n"
                                        "M1536=1\n"
                                        "CV235=100000\n"
                                        "CV10=-1\n"
                                        "TV5=0x1F\n"
                                        "T5=1\n"
                                        "c255=1\n"
                                        "D9999=65535\n"
                                        "\n"
                                        "station 1\n"
                                        "CV200=4294967295\n");
    QString error;
    ASSERT_TRUE(ApplyInitText(model, text, &error)) << error.toStdString();
    const StationMemory &a = *model.station(1);
    const StationMemory &b = *model.station(2);
    EXPECT_EQ(a.d.at(100), 1234);
    EXPECT_EQ(b.d.at(100), 1234);
    EXPECT_EQ(a.x.at(15), 1);
    EXPECT_EQ(b.y.at(255), 1);
    EXPECT_EQ(a.m.at(1536), 0);
    EXPECT_EQ(b.m.at(1536), 1);
    EXPECT_EQ(b.cDword.at(35), 100000u);
    EXPECT_EQ(b.cWord.at(10), 0xFFFF);
    EXPECT_EQ(b.tWord.at(5), 0x1F);
    EXPECT_EQ(b.tBit.at(5), 1);
    EXPECT_EQ(b.cBit.at(255), 1);
    EXPECT_EQ(b.d.at(9999), 65535);
    EXPECT_EQ(a.cDword.at(0), 0xFFFFFFFFu);
    EXPECT_EQ(b.cDword.at(0), 0u);
}

TEST(InitFile, ErrorsNameTheLine)
{
    struct Row {
        const char *text;
        const char *error;
    };
    // LINE:COLUMN, at the part at fault; addresses in dvphost's words.
    const Row rows[] = {
        {"D10000=1", "1:1: D10000: no such element (last is D9999)"},
        {"\n  X8=1", "2:3: X8: X and Y are numbered in octal (digits 0-7)"},
        {"Y400=1", "1:1: Y400: no such element (last is Y377)"},
        {"M0=2", "1:4: a bit takes 0 or 1"},
        {"D0 = 65536", "1:6: 65536 does not fit in 16 bits"},
        {"CV256=1", "1:1: CV256: no such element (last is CV255)"},
        {"TV256=1", "1:1: TV256: no such element (last is TV255)"},
        {"CV255=4294967296", "1:7: 4294967296 does not fit in 32 bits"},
        {"Q1=1", "1:1: unknown device 'Q' (X, Y, M, S, T, C, TV, CV, D)"},
        {"D1=abc", "1:4: 'abc' is not a number"},
        {"station 9", "1:9: station 9 is not simulated (see --stations)"},
        {"hello", "1:1: expected NAME=VALUE (e.g. D100=1234) or 'station N'"},
        {"D1=1\rD2=1\r\nD3=x", "3:4: 'x' is not a number"},  // CR alone ends a line too
    };
    for (const Row &r : rows) {
        PlcModel model;
        QString error;
        EXPECT_FALSE(ApplyInitText(model, QString::fromLatin1(r.text), &error)) << r.text;
        EXPECT_EQ(error.toStdString(), r.error);
    }
}

TEST(InitFile, ReadsAFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("init.txt"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("D7=77\n");
    f.close();
    PlcModel model;
    QString error;
    ASSERT_TRUE(ApplyInitFile(model, path, &error));
    EXPECT_EQ(model.station(1)->d.at(7), 77);
    EXPECT_FALSE(ApplyInitFile(model, dir.filePath(QStringLiteral("missing.txt")), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("cannot read "))) << error.toStdString();
}

}  // namespace
