#include "store/text_qstring.h"
#include "support/test_registry.h"
#include "textfile/text_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qb;

namespace {

struct ReadLine {
    QByteArray head;
    qint64 bytes;
    bool cut;
};

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

std::vector<ReadLine> readAll(TextFile& file)
{
    std::vector<ReadLine> out;
    TextLine line;
    while (file.readLine(line))
        out.push_back({QByteArray(line.head.data(), static_cast<qsizetype>(line.head.size())), line.bytes, line.cut});
    return out;
}

} // namespace

class TextFileTest : public QObject {
    Q_OBJECT
private slots:
    void splitsLines_data();
    void splitsLines();
    void lineEndAcrossReads_data();
    void lineEndAcrossReads();
    void longLineKeepsItsHead();
    void longLineOverSeveralCalls();
    void rewindReadsAgain();
    void marksAsciiLines();
    void openFailures_data();
    void openFailures();
    void sizesPast2GiB();
    void decodes_data();
    void decodes();
    void validUtf8_data();
    void validUtf8();
};

void TextFileTest::splitsLines_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QList<qint64>>("bytes");

    using L = QList<QByteArray>;
    using B = QList<qint64>;
    QTest::newRow("LF") << QByteArray("ab\ncd\n") << L{"ab", "cd"} << B{3, 3};
    QTest::newRow("CRLF") << QByteArray("ab\r\ncd\r\n") << L{"ab", "cd"} << B{4, 4};
    QTest::newRow("CR") << QByteArray("ab\rcd\r") << L{"ab", "cd"} << B{3, 3};
    QTest::newRow("mixed") << QByteArray("a\r\nb\rc\n\nd") << L{"a", "b", "c", "", "d"} << B{3, 2, 2, 1, 1};
    QTest::newRow("LF CR is two ends") << QByteArray("a\n\rb") << L{"a", "", "b"} << B{2, 1, 1};
    QTest::newRow("no end on last line") << QByteArray("only") << L{"only"} << B{4};
    QTest::newRow("only line ends") << QByteArray("\n\r\n\r") << L{"", "", ""} << B{1, 2, 1};
    QTest::newRow("NUL kept as a byte") << QByteArray("a\0b\n", 4) << L{QByteArray("a\0b", 3)} << B{4};
    QTest::newRow("empty file") << QByteArray() << L{} << B{};
}

void TextFileTest::splitsLines()
{
    QFETCH(QByteArray, content);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QList<qint64>, bytes);
    QTemporaryDir dir;
    TextFile file;
    TableError error;
    QVERIFY(file.open(writeFile(dir, "t.txt", content), error));
    QCOMPARE(file.size(), content.size());
    const auto got = readAll(file);
    QCOMPARE(static_cast<qsizetype>(got.size()), lines.size());
    qint64 total = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        QCOMPARE(got[i].head, lines[static_cast<qsizetype>(i)]);
        QCOMPARE(got[i].bytes, bytes[static_cast<qsizetype>(i)]);
        QVERIFY(!got[i].cut);
        total += got[i].bytes;
    }
    // Every byte is counted once, line ends included, so a load's percentage reaches 100.
    QCOMPARE(total, content.size());
    QVERIFY(!file.failed());
}

void TextFileTest::lineEndAcrossReads_data()
{
    // The first byte of `tail` is the last byte of the first read from the system.
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QList<QByteArray>>("after"); // lines after the one ending there

    using L = QList<QByteArray>;
    QTest::newRow("CRLF split") << QByteArray("\r\nnext\n") << L{"next"};
    QTest::newRow("CR then another line") << QByteArray("\rnext\n") << L{"next"};
    QTest::newRow("CR CR") << QByteArray("\r\rnext") << L{"", "next"};
    QTest::newRow("LF") << QByteArray("\nnext") << L{"next"};
    QTest::newRow("CR last byte of the file") << QByteArray("\r") << L{};
}

void TextFileTest::lineEndAcrossReads()
{
    QFETCH(QByteArray, tail);
    QFETCH(QList<QByteArray>, after);
    const qsizetype boundary = static_cast<qsizetype>(TextFile::ReadBlock);
    QByteArray content;
    content.reserve(boundary + tail.size());
    int filler = 0;
    while (content.size() < boundary - 11)
        content += QByteArray::number(filler++).rightJustified(8, '0') + '\n';
    const QByteArray xs(boundary - 1 - content.size(), 'x');
    content += xs + tail;
    QCOMPARE(content.at(boundary - 1), tail.at(0));

    QTemporaryDir dir;
    TextFile file;
    TableError error;
    QVERIFY(file.open(writeFile(dir, "t.txt", content), error));
    const auto got = readAll(file);
    QCOMPARE(static_cast<qsizetype>(got.size()), filler + 1 + after.size());
    for (int i = 0; i < filler; ++i)
        QCOMPARE(got[static_cast<size_t>(i)].head, QByteArray::number(i).rightJustified(8, '0'));
    QCOMPARE(got[static_cast<size_t>(filler)].head, xs);
    for (qsizetype i = 0; i < after.size(); ++i)
        QCOMPARE(got[static_cast<size_t>(filler + 1 + i)].head, after[i]);
    qint64 total = 0;
    for (const auto& l : got)
        total += l.bytes;
    QCOMPARE(total, content.size());
}

void TextFileTest::longLineKeepsItsHead()
{
    // A line several reads long: its head is kept, the rest let go, every byte still counted.
    // The cut at HeadLimit falls inside the euro sign, so the head ends before it.
    const QByteArray head(TextFile::HeadLimit - 2, 'h');
    const QByteArray longLine =
        head + "\xe2\x82\xac" + QByteArray(3 * static_cast<qsizetype>(TextFile::ReadBlock), 'y');
    const QByteArray content = "first\n" + longLine + "\r\nlast\n";
    QTemporaryDir dir;
    TextFile file;
    TableError error;
    QVERIFY(file.open(writeFile(dir, "t.txt", content), error));
    const auto got = readAll(file);
    QCOMPARE(got.size(), size_t(3));
    QCOMPARE(got[0].head, QByteArray("first"));
    QVERIFY(got[1].cut);
    QCOMPARE(got[1].head, head);
    QCOMPARE(got[1].bytes, longLine.size() + 2);
    QCOMPARE(got[2].head, QByteArray("last"));

    // The same cut in a line that fits one read.
    const QByteArray odd = QByteArray(TextFile::HeadLimit - 1, 'a') + "\xe2\x82\xac" + "tail\n";
    QVERIFY(file.open(writeFile(dir, "odd.txt", odd), error));
    const auto cut = readAll(file);
    QCOMPARE(cut.size(), size_t(1));
    QVERIFY(cut[0].cut);
    QCOMPARE(cut[0].head, QByteArray(TextFile::HeadLimit - 1, 'a'));
    QCOMPARE(cut[0].bytes, odd.size());
}

void TextFileTest::marksAsciiLines()
{
    // A byte above 0x7F marks only the line that holds it, also past a read boundary or beyond the
    // kept head of a long line.
    QByteArray content = "plain\ncaf\xc3\xa9\n\nend \xe9\n";
    const QByteArray filler(static_cast<qsizetype>(TextFile::ReadBlock), 'f');
    content += filler + "\xe9\n" + "last\n";
    QTemporaryDir dir;
    TextFile file;
    TableError error;
    QVERIFY(file.open(writeFile(dir, "t.txt", content), error));
    QList<bool> ascii;
    TextLine line;
    while (file.readLine(line)) {
        ascii << line.ascii;
        QCOMPARE(line.ascii, firstNonAscii(line.head) == line.head.size());
    }
    QCOMPARE(ascii, (QList<bool>{true, false, true, false, true, true}));
}

void TextFileTest::longLineOverSeveralCalls()
{
    // With a budget, a line many reads long comes over several calls; nothing is lost or counted twice.
    const qint64 block = static_cast<qint64>(TextFile::ReadBlock);
    const QByteArray longLine = "start" + QByteArray(3 * block + 12345, 'z');
    const QByteArray content = longLine + "\nafter\n";
    QTemporaryDir dir;
    TextFile file;
    TableError error;
    QVERIFY(file.open(writeFile(dir, "t.txt", content), error));
    TextLine line;
    QList<qint64> pendingBytes;
    while (!file.readLine(line, block)) {
        QVERIFY(file.pending());
        QVERIFY(!file.failed());
        pendingBytes << file.pendingBytes();
        QVERIFY(pendingBytes.size() < 10);
    }
    QVERIFY(pendingBytes.size() >= 2);
    for (qsizetype i = 1; i < pendingBytes.size(); ++i)
        QVERIFY(pendingBytes[i] > pendingBytes[i - 1]);
    QVERIFY(!file.pending());
    QCOMPARE(file.pendingBytes(), 0);
    QVERIFY(line.cut);
    QCOMPARE(line.head, longLine.left(TextFile::HeadLimit).toStdString());
    QCOMPARE(line.bytes, longLine.size() + 1);
    QVERIFY(file.readLine(line, block));
    QCOMPARE(std::string(line.head), std::string("after"));
    QVERIFY(!file.readLine(line, block));
    QVERIFY(!file.pending());
}

void TextFileTest::rewindReadsAgain()
{
    QTemporaryDir dir;
    TextFile file;
    TableError error;
    QVERIFY(file.open(writeFile(dir, "t.txt", "one\ntwo\n"), error));
    TextLine line;
    QVERIFY(file.readLine(line));
    QVERIFY(file.readLine(line));
    QVERIFY(!file.readLine(line));
    file.rewind();
    QVERIFY(file.readLine(line));
    QCOMPARE(std::string(line.head), std::string("one"));
    file.close();
    QVERIFY(!file.isOpen());
    QVERIFY(!file.readLine(line));
}

void TextFileTest::openFailures_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("missing") << "missing" << int(FileNotFound) << "";
    QTest::newRow("directory") << "directory" << int(DriverFailure) << QString::fromLocal8Bit(std::strerror(EISDIR));
    QTest::newRow("no read permission") << "unreadable" << int(DriverFailure)
                                        << QString::fromLocal8Bit(std::strerror(EACCES));
    QTest::newRow("fifo") << "fifo" << int(DriverFailure) << "Not a regular file";
}

void TextFileTest::openFailures()
{
    QFETCH(QString, what);
    QFETCH(int, code);
    QFETCH(QString, text);
    QTemporaryDir dir;
    QString path = dir.filePath("x");
    if (what == "directory") {
        QVERIFY(QDir(dir.path()).mkdir("x"));
    } else if (what == "unreadable") {
        writeFile(dir, "x", "secret\n");
        QFile::setPermissions(path, QFileDevice::WriteOwner);
        if (::access(QFile::encodeName(path).constData(), R_OK) == 0)
            QSKIP("running with rights that read any file");
    } else if (what == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    TextFile file;
    TableError error;
    QVERIFY(!file.open(path, error));
    QVERIFY(!file.isOpen());
    QCOMPARE(error.code, code);
    QCOMPARE(QString::fromStdString(error.text), text);
}

void TextFileTest::sizesPast2GiB()
{
    // A sparse file: a line, a hole of zeros past 2 GiB, a last line.
    QTemporaryDir dir;
    const QString path = writeFile(dir, "big.txt", "first\n");
    const qint64 size = (qint64(1) << 31) + 4096;
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        if (!f.resize(size - 5))
            QSKIP("the file system holds no file this big");
        QVERIFY(f.seek(size - 5));
        QCOMPARE(f.write("\nlast"), qint64(5));
    }
    TextFile file;
    TableError error;
    QVERIFY(file.open(path, error));
    QCOMPARE(file.size(), size);
    TextLine line;
    qint64 total = 0;
    int lines = 0;
    std::string last;
    while (file.readLine(line)) {
        total += line.bytes;
        ++lines;
        last = line.head;
    }
    QCOMPARE(lines, 3);
    QCOMPARE(last, std::string("last"));
    QCOMPARE(total, size);
}

void TextFileTest::decodes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << QByteArray("hello") << "hello";
    QTest::newRow("tab from column 0") << QByteArray("\tx") << "        x";
    QTest::newRow("tab from column 1") << QByteArray("a\tb") << "a       b";
    QTest::newRow("tab at a multiple of 8") << QByteArray("12345678\tx") << "12345678        x";
    QTest::newRow("two tabs") << QByteArray("\t\tx") << QString(16, ' ') + "x";
    QTest::newRow("NUL") << QByteArray("a\0b", 3) << "a b";
    QTest::newRow("controls") << QByteArray("a\x01\x1b\x7f"
                                            "b")
                              << "a   b";
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9 \xe2\x82\xac") << QString::fromUtf8("café €");
    QTest::newRow("UTF-8 C1 control") << QByteArray("a\xc2\x85"
                                                    "b")
                                      << "a b";
    QTest::newRow("UTF-8 line separator") << QByteArray("a\xe2\x80\xa8"
                                                        "b")
                                          << "a b";
    QTest::newRow("Windows-1252") << QByteArray("caf\xe9 \x80 \x93q\x94") << QString::fromUtf8("café € “q”");
    QTest::newRow("Windows-1252 undefined") << QByteArray("a\x81\x8d"
                                                          "b")
                                            << "a  b";
    QTest::newRow("300 characters cut") << QByteArray(300, 'z') << QString(255, 'z');
    QTest::newRow("tab past the end") << QByteArray(250, 'a') + "\tb" << QString(250, 'a');
}

void TextFileTest::decodes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    const std::string_view v(bytes.constData(), static_cast<size_t>(bytes.size()));
    const Text entry = decodeTextLine(v, isValidUtf8(v), 255);
    QCOMPARE(entry.size(), size_t(255));
    QCOMPARE(trimmedQ(entry), shown);
}

void TextFileTest::validUtf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");

    QTest::newRow("ASCII") << QByteArray("plain text, long enough for the word loop") << true;
    QTest::newRow("two, three, four bytes") << QByteArray("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80") << true;
    QTest::newRow("lone continuation") << QByteArray("a\x80"
                                                     "b")
                                       << false;
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false;
    QTest::newRow("overlong three bytes") << QByteArray("\xe0\x80\xaf") << false;
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
    QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
    QTest::newRow("cut at the end") << QByteArray("ab\xe2\x82") << false;
    QTest::newRow("Windows-1252 e acute") << QByteArray("caf\xe9") << false;
    QTest::newRow("after eight ASCII bytes") << QByteArray("12345678\xff") << false;
}

void TextFileTest::validUtf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QCOMPARE(isValidUtf8(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))), valid);
}

QB_TEST(TextFileTest)
#include "tst_text_file.moc"
