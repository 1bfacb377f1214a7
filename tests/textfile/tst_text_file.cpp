/*
 * Tests the reading of text files: splitting them into lines, indexing those lines, noticing
 * changes made on disk and decoding bytes into text for display. Most tests write a file into a
 * temporary folder, open it with TextFile, call indexLines until it returns false and then read
 * the lines back through the spans of a LineIndex; readAll packs those steps together. The byte
 * budget given to indexLines is varied so that a pass can stop and go on at awkward places. Tests
 * about changes set the modification time explicitly, before opening and again after the change.
 * No state is shared between tests, as each makes its own folder and TextFile.
 */
#include "store/text_qstring.h"
#include "support/test_registry.h"
#include "textfile/text_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <climits>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

using namespace qb;

namespace {

// `bytes` counts the line end, `head` does not: "ab\r\n" has the head "ab" and 4 bytes. The head
// is a copy, so it stays valid when the read buffer is used for the next line.
struct ReadLine {
    QByteArray head;
    qint64 bytes;
    bool cut;
};

// Replaces a file of that name. It ends the program on failure because QVERIFY cannot be used in a
// function that returns a value. The file is closed on return, so its bytes have reached the
// system before a test opens it.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// While it lives, this thread reaches files as the unprivileged user "nobody" would: its file
// system identity, without the rights to read any file that come with root's (the kernel drops
// those with it). Other threads keep theirs.
class AsUnprivilegedUser {
public:
    AsUnprivilegedUser()
    {
        // Both calls return the identity that was in force, which is kept for the destructor. They
        // report no error, which is why the result has to be checked by asking again.
        oldGroup_ = ::setfsgid(Nobody);
        oldUser_ = ::setfsuid(Nobody);
        // Each call answers the identity before it: asked again, it shows whether the change took.
        ok_ = ::setfsuid(Nobody) == int(Nobody) && ::setfsgid(Nobody) == int(Nobody);
    }
    // Putting root's user identity back also returns the file rights that were dropped with it.
    // Where the change never took, this sets what is already there.
    ~AsUnprivilegedUser()
    {
        ::setfsuid(static_cast<uid_t>(oldUser_));
        ::setfsgid(static_cast<gid_t>(oldGroup_));
    }
    // A copy would put the old identity back while the other object still counts on the new one.
    AsUnprivilegedUser(const AsUnprivilegedUser&) = delete;
    AsUnprivilegedUser& operator=(const AsUnprivilegedUser&) = delete;
    // False when the process lacks the right to change its identity; a test must check this before
    // relying on a refusal.
    bool ok() const { return ok_; }
    // Whether that user may do `mode` (R_OK, X_OK, ...) to the file at `path`.
    static bool may(const QString& path, int mode)
    {
        // Without AT_EACCESS the check would use the real user, which this class leaves unchanged.
        return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), mode, AT_EACCESS) == 0;
    }

private:
    static constexpr uid_t Nobody = 65534;
    int oldUser_ = 0, oldGroup_ = 0;
    bool ok_ = false;
};

// Indexes the whole file, `budget` bytes a call, then reads every line back from the index.
std::vector<ReadLine> readAll(TextFile& file, int64_t budget = INT64_MAX)
{
    // The index starts empty at each call, while the file goes on from its own position. A second
    // call without a rewind therefore finds no lines.
    LineIndex index;
    int calls = 0;
    while (file.indexLines(index, budget))
        ++calls;
    std::vector<ReadLine> out;
    std::string buffer;
    // Spans must follow each other without gap or overlap, beginning right after the byte order
    // mark. For "ab\ncd\n" they are 0+3 and 3+3; a span that starts anywhere else ends the
    // program.
    int64_t at = file.markBytes();
    for (int64_t i = 0; i < index.count(); ++i) {
        const LineSpan span = index.span(i);
        if (span.start != at)
            qFatal("line %lld starts at %lld, not %lld", (long long)i, (long long)span.start, (long long)at);
        at += span.bytes;
        const TextLine line = file.readLine(span, buffer);
        out.push_back({QByteArray(line.head.data(), static_cast<qsizetype>(line.head.size())), line.bytes, line.cut});
    }
    return out;
}

// Line lengths as a plain byte-by-byte reading finds them: LF, CRLF and CR end a line.
QList<qint64> referenceLengths(const QByteArray& content)
{
    QList<qint64> out;
    qint64 start = 0;
    for (qint64 i = 0; i < content.size(); ++i) {
        // A CR directly before an LF steps over to it, so the pair is counted as one end. In
        // "a\r\nb" the line closes at index 2 with 3 bytes, and the rest is a line of 1.
        if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n')
            ++i;
        else if (content[i] != '\n' && content[i] != '\r')
            continue;
        out << i + 1 - start;
        start = i + 1;
    }
    // Bytes after the last line end make a line of their own; content that ends with a line end
    // adds no empty one.
    if (start < content.size())
        out << content.size() - start;
    return out;
}

// Gives the file another modification time, as a later write would (a write within the same tick
// of the file system's clock may leave it as it was).
void setModified(const QString& path, time_t when)
{
    const struct utimbuf times {
        when, when
    };
    // A failure here marks the running test as failed but returns from this helper alone, so the
    // test itself goes on.
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
}

} // namespace

// Qt Test calls each private slot. One whose name ends in `_data` fills a table, and the slot
// named like it without the ending then runs once for each row.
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
    void lineIndex();
    void lineEndsAtEveryPlace_data();
    void lineEndsAtEveryPlace();
    void linesReadWhileIndexing();
    void changeSince_data();
    void changeSince();
    void grownFileIndexedOn();
    void rewrittenWhileRead_data();
    void rewrittenWhileRead();
    void byteOrderMarks_data();
    void byteOrderMarks();
    void fileShrunkSinceIndexed();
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
    QTest::addColumn<qint64>("budget"); // bytes a call; 1 stops after every byte
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QList<qint64>>("bytes");

    using L = QList<QByteArray>;
    using B = QList<qint64>;
    // The same contents run twice. With one byte a call, a pass can stop between the CR and the LF
    // of a pair, and the lines must still come out the same.
    for (qint64 budget : {qint64(INT64_MAX), qint64(1)}) {
        const char* by = budget == 1 ? ", a byte a call" : "";
        QTest::addRow("LF%s", by) << budget << QByteArray("ab\ncd\n") << L{"ab", "cd"} << B{3, 3};
        QTest::addRow("CRLF%s", by) << budget << QByteArray("ab\r\ncd\r\n") << L{"ab", "cd"} << B{4, 4};
        QTest::addRow("CR%s", by) << budget << QByteArray("ab\rcd\r") << L{"ab", "cd"} << B{3, 3};
        QTest::addRow("mixed%s", by) << budget << QByteArray("a\r\nb\rc\n\nd") << L{"a", "b", "c", "", "d"}
                                     << B{3, 2, 2, 1, 1};
        // LF and CR pair up in the order CR LF alone. Here "a\n" has 2 bytes, the CR ends an empty
        // line of 1, and "b" is left with 1.
        QTest::addRow("LF CR is two ends%s", by) << budget << QByteArray("a\n\rb") << L{"a", "", "b"} << B{2, 1, 1};
        QTest::addRow("no end on last line%s", by) << budget << QByteArray("only") << L{"only"} << B{4};
        // Read from the left as LF, CR LF, CR: three empty lines of 1, 2 and 1 bytes.
        QTest::addRow("only line ends%s", by) << budget << QByteArray("\n\r\n\r") << L{"", "", ""} << B{1, 2, 1};
        // The length is passed because a QByteArray built from a plain string would stop at the
        // NUL.
        QTest::addRow("NUL kept as a byte%s", by)
            << budget << QByteArray("a\0b\n", 4) << L{QByteArray("a\0b", 3)} << B{4};
        QTest::addRow("empty file%s", by) << budget << QByteArray() << L{} << B{};
    }
}

void TextFileTest::splitsLines()
{
    QFETCH(qint64, budget);
    QFETCH(QByteArray, content);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QList<qint64>, bytes);
    QTemporaryDir dir;
    TextFile file;
    TableError error;
    QVERIFY(file.open(writeFile(dir, "t.txt", content), error));
    QCOMPARE(file.size(), content.size());
    // Without a byte order mark the encoding is settled for each line separately, not for the
    // file.
    QCOMPARE(file.encoding(), TextEncoding::PerLine);
    const auto got = readAll(file, budget);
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
    QCOMPARE(file.position(), content.size());
    QVERIFY(!file.failed());
}

void TextFileTest::lineEndAcrossReads_data()
{
    // The first byte of `tail` is the last byte of the first read from the system.
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QList<QByteArray>>("after"); // lines after the one ending there

    using L = QList<QByteArray>;
    // The first read ends with the CR, so its LF comes with the second read and must neither start
    // an empty line nor go uncounted.
    QTest::newRow("CRLF split") << QByteArray("\r\nnext\n") << L{"next"};
    QTest::newRow("CR then another line") << QByteArray("\rnext\n") << L{"next"};
    QTest::newRow("CR CR") << QByteArray("\r\rnext") << L{"", "next"};
    QTest::newRow("LF") << QByteArray("\nnext") << L{"next"};
    // No byte follows to tell whether a pair was meant; the line must still be closed, and no
    // empty line added.
    QTest::newRow("CR last byte of the file") << QByteArray("\r") << L{};
}

void TextFileTest::lineEndAcrossReads()
{
    QFETCH(QByteArray, tail);
    QFETCH(QList<QByteArray>, after);
    const qsizetype boundary = static_cast<qsizetype>(TextFile::FirstRead);
    QByteArray content;
    content.reserve(boundary + tail.size());
    int filler = 0;
    // Each filler line is 9 bytes, eight digits and an LF. The loop leaves between 3 and 11 bytes
    // up to the boundary, so the line of x below gets 2 to 10 of them and is never empty.
    while (content.size() < boundary - 11)
        content += QByteArray::number(filler++).rightJustified(8, '0') + '\n';
    // Fills up to one byte before the boundary, which puts the first byte of `tail` exactly at the
    // end of the first read.
    const QByteArray xs(boundary - 1 - content.size(), 'x');
    content += xs + tail;
    QCOMPARE(content.at(boundary - 1), tail.at(0));

    QTemporaryDir dir;
    TextFile file;
    TableError error;
    QVERIFY(file.open(writeFile(dir, "t.txt", content), error));
    const auto got = readAll(file);
    QCOMPARE(static_cast<qsizetype>(got.size()), filler + 1 + after.size());
    // The numbers in the filler lines show which line was lost or repeated if the boundary upsets
    // the count.
    for (int i = 0; i < filler; ++i)
        QCOMPARE(got[static_cast<size_t>(i)].head, QByteArray::number(i).rightJustified(8, '0'));
    QCOMPARE(got[static_cast<size_t>(filler)].head, xs);
    for (qsizetype i = 0; i < after.size(); ++i)
        QCOMPARE(got[static_cast<size_t>(filler + 1 + i)].head, after[i]);
    qint64 total = 0;
    for (const auto& l : got)
        total += l.bytes;
    // The heads leave line ends out, so a CR or LF lost at the boundary shows in this sum.
    QCOMPARE(total, content.size());
}

void TextFileTest::longLineKeepsItsHead()
{
    // A line several reads long: its head is kept, the rest let go, every byte still counted.
    // The cut at HeadLimit falls inside the euro sign, so the head ends before it.
    const QByteArray head(TextFile::HeadLimit - 2, 'h');
    // The euro sign takes the bytes from HeadLimit - 2 to HeadLimit. Two of its three bytes would
    // fit under the limit, and half a character must not be kept.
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
    // The 2 is the CR LF after the line.
    QCOMPARE(got[1].bytes, longLine.size() + 2);
    QCOMPARE(got[2].head, QByteArray("last"));

    // The same cut in a line that fits one read.
    const QByteArray odd = QByteArray(TextFile::HeadLimit - 1, 'a') + "\xe2\x82\xac" + "tail\n";
    // Opens another file with the same object, without a close in between; it must start afresh
    // and not go on from the first file's end.
    QVERIFY(file.open(writeFile(dir, "odd.txt", odd), error));
    const auto cut = readAll(file);
    QCOMPARE(cut.size(), size_t(1));
    QVERIFY(cut[0].cut);
    // One byte of the euro sign would still fit here, so the head is one byte shorter than the
    // limit, where the case above is two short.
    QCOMPARE(cut[0].head, QByteArray(TextFile::HeadLimit - 1, 'a'));
    QCOMPARE(cut[0].bytes, odd.size());
}

void TextFileTest::longLineOverSeveralCalls()
{
    // With a budget, a line many reads long is gone through over several calls; it is indexed once
    // by the call that reaches its end, nothing lost or counted twice.
    const qint64 block = static_cast<qint64>(TextFile::ReadBlock);
    // Four blocks and a rest that is no whole block, so with a budget of one block the line's end
    // cannot be reached in the first few calls.
    const QByteArray longLine = "start" + QByteArray(4 * block + 12345, 'z');
    const QByteArray content = longLine + "\nafter\n";
    QTemporaryDir dir;
    TextFile file;
    TableError error;
    QVERIFY(file.open(writeFile(dir, "t.txt", content), error));
    LineIndex index;
    QList<qint64> positions;
    // Stops as soon as the long line is in the index. The calls before that must each move the
    // position without adding a line.
    while (index.count() == 0 && file.indexLines(index, block)) {
        QVERIFY(!file.failed());
        positions << file.position();
        // Keeps a reader that makes no progress from looping here for good.
        QVERIFY(positions.size() < 10);
    }
    QVERIFY(positions.size() >= 3);
    for (qsizetype i = 1; i < positions.size(); ++i)
        QVERIFY(positions[i] > positions[i - 1]);
    while (file.indexLines(index, block)) {
    }
    QCOMPARE(index.count(), 2);
    std::string buffer;
    const TextLine line = file.readLine(index.span(0), buffer);
    QVERIFY(line.cut);
    // The limit falls among the z, each a whole character, so the head is exactly HeadLimit bytes
    // long, unlike the heads cut before a euro sign.
    QCOMPARE(line.head, longLine.left(TextFile::HeadLimit).toStdString());
    QCOMPARE(line.bytes, longLine.size() + 1);
    QCOMPARE(std::string(file.readLine(index.span(1), buffer).head), std::string("after"));
    QCOMPARE(file.position(), content.size());
}

void TextFileTest::rewindReadsAgain()
{
    QTemporaryDir dir;
    TextFile file;
    TableError error;
    QVERIFY(file.open(writeFile(dir, "t.txt", "one\ntwo\n"), error));
    QCOMPARE(readAll(file).size(), size_t(2));
    // The first pass left the position at the end of the file, and a new index alone does not
    // bring it back.
    QCOMPARE(readAll(file).size(), size_t(0)); // at the end
    file.rewind();
    const auto again = readAll(file);
    QCOMPARE(again.size(), size_t(2));
    QCOMPARE(again[0].head, QByteArray("one"));
    file.close();
    QVERIFY(!file.isOpen());
    LineIndex index;
    // On a closed file indexLines returns false at once and leaves the index empty, so the usual
    // loop ends by itself.
    QVERIFY(!file.indexLines(index, 100));
    QCOMPARE(index.count(), 0);
}

void TextFileTest::lineIndex()
{
    // Lengths of every size, across blocks and chunks of the index: each line is found again.
    const int64_t sizes[] = {0, 1, 127, 128, 16383, 16384, int64_t(1) << 28, int64_t(1) << 40};
    LineIndex index;
    // A start other than 0, as after a three-byte mark, has to move every span: the first line
    // begins at 3.
    index.setStart(3);
    const int64_t n = 3000000;
    for (int64_t i = 0; i < n; ++i)
        index.append(i % 1000 == 999 ? sizes[(i / 1000) % 8] : i % 100);
    QCOMPARE(index.count(), n);
    int64_t start = 3;
    for (int64_t i = 0; i < n; ++i) {
        const LineSpan span = index.span(i);
        // Worked out again by the same rule, so that the expected lengths of three million lines
        // need not be stored.
        const int64_t bytes = i % 1000 == 999 ? sizes[(i / 1000) % 8] : i % 100;
        if (span.start != start || span.bytes != bytes)
            QFAIL(qPrintable(QStringLiteral("line %1: %2+%3").arg(i).arg(span.start).arg(span.bytes)));
        start += bytes;
    }
    QCOMPARE(index.end(), start);
    // Short lines take little more than a byte each; no line more than eight.
    QVERIFY2(index.memoryBytes() < n * 3 / 2, qPrintable(QString::number(index.memoryBytes())));
    // The opposite case, in which no line is short. The bound allows 8 bytes a line and 4 MiB for
    // whatever the index takes beyond that.
    LineIndex longLines;
    for (int i = 0; i < 100000; ++i)
        longLines.append(int64_t(1) << 40);
    QVERIFY(longLines.memoryBytes() <= 8 * 100000 + (4 << 20));
    // After a clear the memory is given back, not just the count reset.
    index.clear();
    QCOMPARE(index.count(), 0);
    QCOMPARE(index.memoryBytes(), 0);
}

void TextFileTest::lineEndsAtEveryPlace_data()
{
    QTest::addColumn<int>("seed");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<int>("maxLine"); // longest line, its end left out
    // Lines of every length around the 64-byte groups the search looks at, ends of every kind at
    // every place in a group and at the edges of a read, over budgets that stop anywhere.
    QTest::newRow("short lines, whole file") << 1 << qint64(INT64_MAX) << 70;
    // 7 does not divide 64, so the places where a call stops drift through the groups.
    QTest::newRow("short lines, 7 bytes a call") << 2 << qint64(7) << 70;
    QTest::newRow("lines across groups") << 3 << qint64(INT64_MAX) << 300;
    // A line may be 20 times as long as one call's budget, so its start has to be remembered over
    // many calls.
    QTest::newRow("lines across reads, 1000 bytes a call") << 4 << qint64(1000) << 20000;
}

void TextFileTest::lineEndsAtEveryPlace()
{
    QFETCH(int, seed);
    QFETCH(qint64, budget);
    QFETCH(int, maxLine);
    // A fixed seed gives the same content at each run with the same standard library, so a failure
    // can be repeated.
    std::mt19937 random(static_cast<unsigned>(seed));
    // The last two are two line ends each and add an empty line. Also, a CR followed by an empty
    // line that ends in LF reads as one CR LF. The line lengths therefore cannot be taken from
    // this generator and come from referenceLengths.
    const char* ends[] = {"\n", "\r\n", "\r", "\n\r", "\r\r"};
    QByteArray content;
    // Three blocks, so that the content goes over the edge of a read more than once.
    while (content.size() < qsizetype(3 * TextFile::ReadBlock)) {
        content += QByteArray(std::uniform_int_distribution<int>(0, maxLine)(random), 'x');
        content += ends[std::uniform_int_distribution<int>(0, 4)(random)];
    }
    // Leaves the file without a final line end, which the last comparison relies on.
    content += "last";
    QTemporaryDir dir;
    TextFile file;
    TableError error;
    QVERIFY(file.open(writeFile(dir, "t.txt", content), error));
    const auto got = readAll(file, budget);
    const QList<qint64> expected = referenceLengths(content);
    QCOMPARE(qsizetype(got.size()), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i].bytes != expected[qsizetype(i)])
            QFAIL(qPrintable(
                QStringLiteral("line %1: %2 bytes, not %3").arg(i).arg(got[i].bytes).arg(expected[qsizetype(i)])));
    QCOMPARE(got.back().head, QByteArray("last"));
}

void TextFileTest::linesReadWhileIndexing()
{
    // One thread indexes while this one reads every line it has been told of: each is whole and
    // where it belongs, however far the other has come.
    QByteArray content;
    // Each line can be worked out from its number alone, in text, length and kind of end, so the
    // reader below needs no stored copy. The size is 8 MiB, as the shift binds tighter than the
    // comparison.
    for (int i = 0; content.size() < 8 << 20; ++i)
        content += "line " + QByteArray::number(i) + QByteArray(i % 97, '.') + (i % 3 ? "\n" : "\r\n");
    QTemporaryDir dir;
    TextFile file;
    TableError error;
    QVERIFY(file.open(writeFile(dir, "t.txt", content), error));
    LineIndex index;
    std::atomic<bool> done{false};
    // The index and the file are used by both threads with no lock in this test, so count, span
    // and readLine must work while indexLines is adding lines.
    std::thread indexer([&] {
        while (file.indexLines(index, 4096)) {
        }
        done = true;
    });
    std::string buffer;
    int64_t checked = 0;
    int rounds = 0;
    for (bool last = false; !last; ++rounds) {
        // The flag has to be read before the count. Once it is seen true the count is final, and
        // this last round checks all that is left; read the other way round, lines added in
        // between could be missed.
        last = done;
        const int64_t seen = index.count();
        for (; checked < seen; ++checked) {
            const TextLine line = file.readLine(index.span(checked), buffer);
            const QByteArray expected = "line " + QByteArray::number(checked) + QByteArray(int(checked % 97), '.');
            if (QByteArray(line.head.data(), qsizetype(line.head.size())) != expected) {
                // QFAIL returns from the test, and destroying a thread that was not joined would
                // end the whole program.
                indexer.join();
                QFAIL(qPrintable(QStringLiteral("line %1 read as %2")
                                     .arg(checked)
                                     .arg(QString::fromStdString(std::string(line.head)))));
            }
        }
    }
    indexer.join();
    // Shows that the reader went through every line and did not stop early.
    QCOMPARE(checked, index.count());
    QCOMPARE(index.end(), content.size());
}

void TextFileTest::changeSince_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("loadedToTheEnd");
    QTest::addColumn<int>("expected");

    QTest::newRow("nothing") << "none" << true << int(FileChange::None);
    // After a full load a new modification time is enough to call for another reading, even with
    // the same bytes.
    QTest::newRow("touched: read again") << "touch" << true << int(FileChange::Rewritten);
    // After a stopped load only the lines shown matter, and those are still the same.
    QTest::newRow("touched after a stopped load") << "touch" << false << int(FileChange::None);
    QTest::newRow("lines added") << "append" << true << int(FileChange::Grew);
    // The new lines lie beyond the part that was loaded, so they make no difference to it.
    QTest::newRow("lines added after a stopped load") << "append" << false << int(FileChange::None);
    // The indexed last line "unfinished" becomes "unfinishedmore", so indexing on from the old end
    // would split it; the whole file must be read again.
    QTest::newRow("last line without its end made longer") << "append to last" << true << int(FileChange::Rewritten);
    QTest::newRow("rewritten in place, same size") << "same size" << true << int(FileChange::Rewritten);
    QTest::newRow("rewritten in place in the lines shown") << "same size" << false << int(FileChange::Rewritten);
    QTest::newRow("cut and written again, longer") << "longer" << true << int(FileChange::Rewritten);
    QTest::newRow("cut short") << "shorter" << true << int(FileChange::Rewritten);
    QTest::newRow("another file renamed over it") << "replace" << true << int(FileChange::Rewritten);
    // On a POSIX system an open handle keeps a removed file readable until it is closed.
    QTest::newRow("removed: the handle still reads it") << "remove" << true << int(FileChange::None);
}

void TextFileTest::changeSince()
{
    QFETCH(QString, change);
    QFETCH(bool, loadedToTheEnd);
    QFETCH(int, expected);
    QTemporaryDir dir;
    QByteArray content;
    for (int i = 0; i < 3000; ++i)
        content += "row " + QByteArray::number(i) + "\n";
    if (change == "append to last")
        content += "unfinished";
    const QString path = writeFile(dir, "t.txt", content);
    // An old, fixed time before the file is opened; every time set later is sure to differ from
    // it.
    setModified(path, 1000000000);
    TextFile file;
    TableError error;
    QVERIFY(file.open(path, error));
    LineIndex index;
    while (file.indexLines(index, INT64_MAX)) {
    }
    IndexedPart part = loadedToTheEnd ? file.indexed() : file.describe(index.span(99).start + index.span(99).bytes);
    QCOMPARE(part.end, loadedToTheEnd ? content.size() : index.span(100).start);

    // Truncates and writes through the same path, so the file stays the same one on disk; the
    // "replace" case puts a different file there.
    auto rewrite = [&](const QByteArray& bytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
    };
    if (change == "touch") {
        setModified(path, 1000000100);
    } else if (change == "append" || change == "append to last") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::Append));
        f.write("more\n");
    } else if (change == "same size") {
        QByteArray other = content;
        // For the stopped load, byte 10 is the digit of "row 1", well inside the first 100 lines.
        // The content has no Z, so the byte really changes.
        other[loadedToTheEnd ? content.size() / 2 : 10] = 'Z';
        rewrite(other);
    } else if (change == "longer") {
        // Seven bytes in front move every old line, so a longer file must not be taken for one
        // that merely grew.
        rewrite("ZZZZZZ\n" + content);
    } else if (change == "shorter") {
        rewrite(content.left(100));
    } else if (change == "replace") {
        // QFile::rename does not overwrite, so with the old file still there the first attempt
        // fails, and the second removes it first. The content is the same; what differs is the
        // file behind the path.
        QVERIFY(QFile::rename(writeFile(dir, "new.txt", content), path) ||
                (QFile::remove(path) && QFile::rename(dir.filePath("new.txt"), path)));
    } else if (change == "remove") {
        QVERIFY(QFile::remove(path));
    }
    if (change != "none" && change != "touch" && change != "remove" && change != "replace")
        setModified(path, 1000000200); // a write in the same tick as the first would leave the time
    QCOMPARE(int(file.changeSince(part)), expected);
    // Once a change that changes nothing is known, the file is as it was: so it stays.
    if (expected == int(FileChange::None))
        QCOMPARE(int(file.changeSince(part)), expected);
}

void TextFileTest::grownFileIndexedOn()
{
    // Lines added to a file are indexed on from where the index ended; the lines before stay.
    QTemporaryDir dir;
    const QString path = writeFile(dir, "t.txt", "one\ntwo\n");
    setModified(path, 1000000000);
    TextFile file;
    TableError error;
    QVERIFY(file.open(path, error));
    LineIndex index;
    while (file.indexLines(index, INT64_MAX)) {
    }
    IndexedPart part = file.indexed();
    {
        // The inner block closes the file, and so writes its buffer out, before the time is set; a
        // later write would change the time again.
        QFile f(path);
        QVERIFY(f.open(QIODevice::Append));
        f.write("three\r\nfour");
    }
    setModified(path, 1000000100);
    QCOMPARE(int(file.changeSince(part)), int(FileChange::Grew));
    // Goes on at byte 8, the end of the two old lines, and adds to the index that already holds
    // them.
    file.resumeAt(part.end);
    // Counted from byte 8 in threes, the CR of the third line is the last byte of the second step
    // and its LF the first of the third, so the pair is split once more.
    while (file.indexLines(index, 3)) {
    }
    QCOMPARE(index.count(), 4);
    std::string buffer;
    QStringList lines;
    for (int64_t i = 0; i < index.count(); ++i)
        lines << QString::fromStdString(std::string(file.readLine(index.span(i), buffer).head));
    QCOMPARE(lines, (QStringList{"one", "two", "three", "four"}));
    QVERIFY(!file.rewrittenWhileRead());
    part = file.indexed();
    // 8 old bytes, 7 for "three" with its CR LF and 4 for "four" make 19.
    QCOMPARE(part.end, qint64(19));
    QVERIFY(!part.endsWithLineEnd); // a line added now would lengthen "four"
    QCOMPARE(int(file.changeSince(part)), int(FileChange::None));
}

void TextFileTest::rewrittenWhileRead_data()
{
    QTest::addColumn<bool>("rewrite"); // else lines are added
    QTest::newRow("written anew") << true;
    QTest::newRow("lines added") << false;
}

void TextFileTest::rewrittenWhileRead()
{
    // Bytes written anew while a load reads the file leave lines mixed from both: that is known at
    // the end. Lines only added are read on.
    QFETCH(bool, rewrite);
    // Three blocks leave most of the file unread after the small first call, so the change below
    // happens in the middle of a load.
    QByteArray content;
    for (int i = 0; content.size() < qsizetype(3 * TextFile::ReadBlock); ++i)
        content += "row " + QByteArray::number(i) + "\n";
    QTemporaryDir dir;
    const QString path = writeFile(dir, "t.txt", content);
    setModified(path, 1000000000);
    TextFile file;
    TableError error;
    QVERIFY(file.open(path, error));
    LineIndex index;
    QVERIFY(file.indexLines(index, 1000)); // the first read is done
    {
        QFile f(path);
        QVERIFY(f.open(rewrite ? QIODevice::ReadWrite | QIODevice::Truncate : QIODevice::Append));
        // The added X moves every later byte by one, so reading on from the old position would
        // join halves of different lines.
        f.write(rewrite ? "X" + content : QByteArray("more\n"));
    }
    // Set for both rows, so a new time alone must not decide: lines merely added have to pass.
    setModified(path, 1000000100);
    while (file.indexLines(index, INT64_MAX)) {
    }
    QCOMPARE(file.rewrittenWhileRead(), rewrite);
}

void TextFileTest::byteOrderMarks_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QStringList>("shown");

    // Writes each 16-bit unit with its low byte first. A character beyond U+FFFF is two units in a
    // QString and comes out as its surrogate pair.
    const auto le = [](const QString& s) {
        QByteArray out;
        for (QChar c : s)
            out.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
        return out;
    };
    const auto be = [](const QString& s) {
        QByteArray out;
        for (QChar c : s)
            out.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
        return out;
    };
    // Mixes characters of two, three and four UTF-8 bytes with a CR LF, and ends with LF CR, which
    // gives the empty third line.
    const QString text = QString::fromUtf8("h\xc3\xa9llo\r\n\xe2\x82\xac \xf0\x9f\x98\x80\n\rlast");
    const QStringList lines{QString::fromUtf8("h\xc3\xa9llo"), QString::fromUtf8("\xe2\x82\xac \xf0\x9f\x98\x80"), "",
                            "last"};
    QTest::newRow("UTF-16 LE") << "\xff\xfe" + le(text) << int(TextEncoding::Utf16LE) << lines;
    QTest::newRow("UTF-16 BE") << "\xfe\xff" + be(text) << int(TextEncoding::Utf16BE) << lines;
    // A byte that looks like a line end inside a character does not end the line: U+010A, U+0D0D.
    QTest::newRow("UTF-16 LE, line-end bytes inside characters")
        << "\xff\xfe" + le(QString::fromUtf8("\xc4\x8a\xe0\xb4\x8d\nx")) << int(TextEncoding::Utf16LE)
        << QStringList{QString::fromUtf8("\xc4\x8a\xe0\xb4\x8d"), "x"};
    // The mark, a whole "a" and one stray byte: the stray byte is not shown but must still be
    // counted in the total. The literal is split because the "a" would otherwise be read as part
    // of the hex escape, and the length is given because of the NUL.
    QTest::newRow("UTF-16, odd last byte") << QByteArray("\xff\xfe"
                                                         "a\0b",
                                                         5)
                                           << int(TextEncoding::Utf16LE) << QStringList{"a"};
    // Half of a surrogate pair stands for no character, so the replacement character is shown and
    // the x after it is kept.
    QTest::newRow("UTF-16, lone surrogate") << "\xff\xfe" + le(QString(QChar(0xD800)) + "x")
                                            << int(TextEncoding::Utf16LE) << QStringList{QString(QChar(0xFFFD)) + "x"};
    // With a UTF-8 mark every line is UTF-8; a malformed byte shows as U+FFFD, not as Windows-1252.
    QTest::newRow("UTF-8 mark") << QByteArray("\xef\xbb\xbf"
                                              "caf\xc3\xa9\nbad \xe9\n")
                                << int(TextEncoding::Utf8)
                                << QStringList{QString::fromUtf8("caf\xc3\xa9"), "bad " + QString(QChar(0xFFFD))};
    // Without a mark each line on its own: UTF-8 where it is well-formed, else Windows-1252.
    QTest::newRow("no mark, mixed lines")
        << QByteArray("\xe2\x82\xac 5\ncaf\xe9 \x80\n\xc3\xa9t\xc3\xa9\n") << int(TextEncoding::PerLine)
        << QStringList{QString::fromUtf8("\xe2\x82\xac 5"), QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac"),
                       QString::fromUtf8("\xc3\xa9t\xc3\xa9")};
}

void TextFileTest::byteOrderMarks()
{
    QFETCH(QByteArray, content);
    QFETCH(int, encoding);
    QFETCH(QStringList, shown);
    QTemporaryDir dir;
    TextFile file;
    TableError error;
    QVERIFY(file.open(writeFile(dir, "t.txt", content), error));
    QCOMPARE(int(file.encoding()), encoding);
    QStringList got;
    // Spans leave the mark out, so its bytes are added here for the total to match the file's
    // size.
    qint64 total = file.markBytes();
    // With 3 bytes a call the budget ends in the middle of two-byte units, which must not upset
    // the search for line ends.
    for (const ReadLine& l : readAll(file, 3)) {
        got << trimmedQ(
            decodeTextLine(std::string_view(l.head.constData(), size_t(l.head.size())), file.encoding(), 255));
        total += l.bytes;
    }
    QCOMPARE(got, shown);
    QCOMPARE(total, content.size());
}

void TextFileTest::fileShrunkSinceIndexed()
{
    // The lines are read again when shown: a file cut short meanwhile gives what is left, no more.
    QTemporaryDir dir;
    const QString path = writeFile(dir, "t.txt", "first line\nsecond line\nthird\n");
    TextFile file;
    TableError error;
    QVERIFY(file.open(path, error));
    LineIndex index;
    while (file.indexLines(index, 100)) {
    }
    QCOMPARE(index.count(), 3);
    // 15 bytes are the first line's 11 and 4 of the second, hence "seco". The third line began at
    // 23, past the new end, and reads as empty.
    QVERIFY(QFile::resize(path, 15));
    std::string buffer;
    QCOMPARE(std::string(file.readLine(index.span(0), buffer).head), std::string("first line"));
    QCOMPARE(std::string(file.readLine(index.span(1), buffer).head), std::string("seco"));
    QCOMPARE(std::string(file.readLine(index.span(2), buffer).head), std::string());
}

void TextFileTest::openFailures_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    // A missing file has a code of its own and no text; the other rows share one code and differ
    // in the text.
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
    // Declared after `dir`, so it is destroyed before it: the old identity is back by the time the
    // temporary folder is removed.
    std::optional<AsUnprivilegedUser> user;
    if (what == "directory") {
        QVERIFY(QDir(dir.path()).mkdir("x"));
    } else if (what == "unreadable") {
        writeFile(dir, "x", "secret\n");
        QFile::setPermissions(path, QFileDevice::WriteOwner);
        // With rights that read any file (as root), the file is opened as an unprivileged user would;
        // the folder lets that user in, so that only the file's own permissions refuse.
        if (::access(QFile::encodeName(path).constData(), R_OK) == 0) {
            // Must come before the identity changes, as the unprivileged user could not alter the
            // folder. The right to execute lets others pass through the folder to the file.
            QVERIFY(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFileDevice::ExeOther));
            user.emplace();
            QVERIFY2(user->ok(), "cannot take on an unprivileged user's file access");
            // These two checks prove the setting: the folder can be entered and the file cannot be
            // read. Otherwise a refusal could have the wrong cause.
            QVERIFY(AsUnprivilegedUser::may(dir.path(), X_OK));
            QVERIFY(!AsUnprivilegedUser::may(path, R_OK));
        }
    } else if (what == "fifo") {
        // An ordinary open for reading waits on a FIFO until someone writes to it, so `open` has
        // to refuse this one without waiting.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    TextFile file;
    TableError error;
    QVERIFY(!file.open(path, error));
    // A failed open must leave the object closed, not half open.
    QVERIFY(!file.isOpen());
    QCOMPARE(error.code, code);
    QCOMPARE(QString::fromStdString(error.text), text);
}

void TextFileTest::sizesPast2GiB()
{
    // A sparse file: a line, a hole of zeros past 2 GiB, a last line.
    QTemporaryDir dir;
    const QString path = writeFile(dir, "big.txt", "first\n");
    // 4096 bytes more than a signed 32-bit number can hold, so an offset or length kept in one
    // would overflow.
    const qint64 size = (qint64(1) << 31) + 4096;
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Grows the file without writing the zeros, then puts the last 5 bytes, an LF and "last",
        // at its end. The middle line is thus the zeros and the LF: 2147487744 - 6 - 4 =
        // 2147487734 bytes.
        if (!f.resize(size - 5))
            QSKIP("the file system holds no file this big");
        QVERIFY(f.seek(size - 5));
        QCOMPARE(f.write("\nlast"), qint64(5));
    }
    TextFile file;
    TableError error;
    QVERIFY(file.open(path, error));
    QCOMPARE(file.size(), size);
    const auto got = readAll(file);
    qint64 total = 0;
    for (const auto& l : got)
        total += l.bytes;
    QCOMPARE(got.size(), size_t(3));
    QCOMPARE(got.back().head, QByteArray("last"));
    QCOMPARE(total, size);
    QCOMPARE(file.position(), size);
}

void TextFileTest::decodes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << QByteArray("hello") << "hello";
    QTest::newRow("tab from column 0") << QByteArray("\tx") << "        x";
    // A tab goes to the next multiple of 8: after one character that takes 7 spaces.
    QTest::newRow("tab from column 1") << QByteArray("a\tb") << "a       b";
    // Already at column 8, the tab still moves on to 16, so it gives 8 spaces and never none.
    QTest::newRow("tab at a multiple of 8") << QByteArray("12345678\tx") << "12345678        x";
    QTest::newRow("two tabs") << QByteArray("\t\tx") << QString(16, ' ') + "x";
    QTest::newRow("NUL") << QByteArray("a\0b", 3) << "a b";
    QTest::newRow("controls") << QByteArray("a\x01\x1b\x7f"
                                            "b")
                              << "a   b";
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9 \xe2\x82\xac") << QString::fromUtf8("café €");
    // The two bytes are the single control character U+0085, so one space takes their place, not
    // two.
    QTest::newRow("UTF-8 C1 control") << QByteArray("a\xc2\x85"
                                                    "b")
                                      << "a b";
    QTest::newRow("UTF-8 line separator") << QByteArray("a\xe2\x80\xa8"
                                                        "b")
                                          << "a b";
    QTest::newRow("Windows-1252") << QByteArray("caf\xe9 \x80 \x93q\x94") << QString::fromUtf8("café € “q”");
    // These two bytes have no character in Windows-1252, and each shows as a space.
    QTest::newRow("Windows-1252 undefined") << QByteArray("a\x81\x8d"
                                                          "b")
                                            << "a  b";
    QTest::newRow("300 characters cut") << QByteArray(300, 'z') << QString(255, 'z');
    // The tab at column 250 leads to 256, beyond the 255 that fit, so the b is lost. The spaces
    // the tab leaves behind go with the trimming.
    QTest::newRow("tab past the end") << QByteArray(250, 'a') + "\tb" << QString(250, 'a');
}

void TextFileTest::decodes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    const std::string_view v(bytes.constData(), static_cast<size_t>(bytes.size()));
    // Asks first whether the bytes are well-formed UTF-8 and passes the answer on, which chooses
    // between UTF-8 and Windows-1252 for the line.
    const Text entry = decodeTextLine(v, isValidUtf8(v), 255);
    // The result has the full width whatever the input, so the comparison below trims the blanks
    // at its end.
    QCOMPARE(entry.size(), size_t(255));
    QCOMPARE(trimmedQ(entry), shown);
}

void TextFileTest::validUtf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");

    // Longer than eight bytes, so that a check taking eight at a time has whole words to go
    // through and a rest to finish.
    QTest::newRow("ASCII") << QByteArray("plain text, long enough for the word loop") << true;
    QTest::newRow("two, three, four bytes") << QByteArray("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80") << true;
    QTest::newRow("lone continuation") << QByteArray("a\x80"
                                                     "b")
                                       << false;
    // Two bytes for 0x2F, which fits in one; UTF-8 allows the shortest form alone.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false;
    QTest::newRow("overlong three bytes") << QByteArray("\xe0\x80\xaf") << false;
    // These bytes would give U+D800, half of a surrogate pair, which UTF-8 may not encode.
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
    // Decodes to 0x110000, one past the last code point.
    QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
    // The first two bytes of a euro sign: the check must notice the missing third without reading
    // beyond the end.
    QTest::newRow("cut at the end") << QByteArray("ab\xe2\x82") << false;
    QTest::newRow("Windows-1252 e acute") << QByteArray("caf\xe9") << false;
    // The bad byte comes straight after a full group of eight, where a fast path for ASCII would
    // hand over to the check byte by byte.
    QTest::newRow("after eight ASCII bytes") << QByteArray("12345678\xff") << false;
}

void TextFileTest::validUtf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QCOMPARE(isValidUtf8(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))), valid);
}

// The .moc file is included after the class because a Q_OBJECT class defined in a .cpp needs its
// generated code compiled together with it.
QB_TEST(TextFileTest)
#include "tst_text_file.moc"
