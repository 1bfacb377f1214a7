// Field text as keys and ranges compare it: the quick comparison of folded values answers as the
// folding itself does.
#include "store/position.h"
#include "store/text.h"
#include "store/text_qstring.h"
#include "support/test_registry.h"

#include <QTest>

using namespace qb;

// Checks the fast text routines against the slower ones they must agree with, across rows of
// ordinary and awkward Unicode text. Comparison and key building are measured against folding the
// whole value and stripping its end, and fitting in place against the fitted copy. Where a data
// function is paired with a test, Qt runs the test once per row, so a new case needs only a new
// row. The position test differs: it compares with literal strings, so a change made alike to
// writer and reader still shows.
class FoldedTextTest : public QObject {
    Q_OBJECT
private slots:
    void equalFoldedAsFolding_data();
    void equalFoldedAsFolding();
    void keyTextAsFolding_data();
    void keyTextAsFolding();
    void positionEncodingIsKept();
    void assignFittedAsFitted_data();
    void assignFittedAsFitted();
};

// Rows carry no expected answer, because the test works it out by folding both sides. A row may
// therefore hold an equal or an unequal pair.
void FoldedTextTest::equalFoldedAsFolding_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::newRow("same") << "Alpha"
                          << "Alpha";
    QTest::newRow("case") << "alpha"
                          << "ALPHA";
    QTest::newRow("trailing spaces") << "Alpha   "
                                     << "ALPHA";
    QTest::newRow("prefix") << "Alph"
                            << "Alpha";
    QTest::newRow("other") << "Beta"
                           << "Alpha";
    QTest::newRow("inner space") << "Al pha"
                                 << "Alpha";
    QTest::newRow("both blank") << "   "
                                << "";
    // The two sides differ in length, 6 characters against 7, so unequal lengths alone can't
    // settle the comparison.
    QTest::newRow("sharp s") << QString::fromUtf8("straße") << "STRASSE";
    QTest::newRow("sharp s, longer side") << "STRASSE" << QString::fromUtf8("straße");
    QTest::newRow("umlaut") << QString::fromUtf8("Ärger") << QString::fromUtf8("äRGER");
    QTest::newRow("long s folds to ASCII") << QString::fromUtf8("ſ") << "S";
    QTest::newRow("dotless i") << QString::fromUtf8("ı") << "I";
    // The sides agree for three ASCII characters and then only one goes on, with a non-ASCII
    // character.
    QTest::newRow("non-ASCII tail") << "ABC" << QString::fromUtf8("ABCé");
}

void FoldedTextTest::equalFoldedAsFolding()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    const Text ta = fromQString(a), tb = fromQString(b);
    QCOMPARE(equalFolded(ta, tb), trimmed(folded(ta)) == trimmed(folded(tb)));
    // Swapped arguments must give the same answer, whichever side is shorter or holds the
    // non-ASCII text.
    QCOMPARE(equalFolded(tb, ta), trimmed(folded(ta)) == trimmed(folded(tb)));
}

void FoldedTextTest::keyTextAsFolding_data()
{
    QTest::addColumn<QString>("field");
    QTest::newRow("ASCII") << "Help_Id 12  ";
    QTest::newRow("blank") << "    ";
    QTest::newRow("non-ASCII") << QString::fromUtf8("Übersicht größe  ");
    // Five NULs are all stripped by the test's loop, so the expected key is empty, as for the
    // blank row.
    QTest::newRow("lowest value") << QString(5, QChar(0));
    QTest::newRow("highest value") << QString::fromUcs4(U"\U0010FFFF\U0010FFFF\U0010FFFF");
    QTest::newRow("private use among letters") << QString::fromUcs4(U"ab\U000F0000c\U0010FFFD  ");
    QTest::newRow("highest value after a letter") << QString::fromUcs4(U"\u00e9\U0010FFFF");
}

void FoldedTextTest::keyTextAsFolding()
{
    QFETCH(QString, field);
    const Text t = fromQString(field);
    Text f = folded(t);
    // Spaces and NULs go in any mixture, but only from the end: "Help_Id 12  " keeps its inner
    // space.
    while (!f.empty() && (f.back() == U' ' || f.back() == U'\0'))
        f.pop_back();
    QCOMPARE(keyText(t), toUtf8(f));
    // A position writes the same key value straight from the field.
    std::string direct, viaText;
    PositionWriter(direct, 1, 7).keyValue(t);
    PositionWriter(viaText, 1, 7).value(toUtf8(f));
    QCOMPARE(direct, viaText);
    QCOMPARE(direct, encodePosition({1, 7, {toUtf8(f)}}));
}

// Stored positions are compared by other stations and kept in a window's state: the form stays.
void FoldedTextTest::positionEncodingIsKept()
{
    QCOMPARE(encodePosition({2, 15, {"AB", ""}}), std::string("2;15;2:AB;0:"));
    // The string starts with 300 characters so that anything the writer fails to replace shows up
    // in the comparison.
    std::string reused(300, 'x');
    PositionWriter w(reused, 0, 1234567890123);
    w.keyValue(T("project 1"));
    // Three spaces are trimmed to nothing but still take a place, written as "0:", so later values
    // keep their position.
    w.keyValue(Text(3, U' '));
    QCOMPARE(reused, std::string("0;1234567890123;9:PROJECT 1;0:"));
    const auto back = decodePosition(reused);
    QVERIFY(back);
    QCOMPARE(back->id, std::int64_t(1234567890123));
    QCOMPARE(back->values, (std::vector<std::string>{"PROJECT 1", ""}));
    // Taken apart into parts that held a longer position before.
    PositionParts parts{3, 9, {"A", "B", "C"}};
    // The three old values must shrink to two, and key 3 must become 0.
    QVERIFY(decodePosition(reused, parts));
    QCOMPARE(parts.key, 0);
    QCOMPARE(parts.id, std::int64_t(1234567890123));
    QCOMPARE(parts.values, back->values);
    // A position without values is valid and must clear the two left by the previous call.
    QVERIFY(decodePosition(Position("1;5"), parts));
    QVERIFY(parts.values.empty());
    QVERIFY(!decodePosition(Position("x;1"), parts));
}

void FoldedTextTest::assignFittedAsFitted_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("width");
    QTest::newRow("padded") << "ab" << 5;
    QTest::newRow("cut") << "abcdefg" << 3;
    QTest::newRow("exact") << "abc" << 3;
    QTest::newRow("no width") << "ab" << 0;
    QTest::newRow("below nothing") << "ab" << -2;
}

void FoldedTextTest::assignFittedAsFitted()
{
    QFETCH(QString, value);
    QFETCH(int, width);
    const Text v = fromQString(value);
    Text out = T("leftover text longer than any");
    // The old content is longer than every row's value and width, so leftover characters would be
    // seen.
    assignFitted(out, v, width);
    QVERIFY(out == fitted(v, width));
    Text self = v; // into itself
    // Source and target are the same object here, so clearing the target before reading would lose
    // the text; v keeps the original for the expected result.
    assignFitted(self, self, width);
    QVERIFY(self == fitted(v, width));
}

QB_TEST(FoldedTextTest)
#include "tst_text.moc"
