// Field text as keys and ranges compare it: the quick comparison of folded values answers as the
// folding itself does.
#include "store/position.h"
#include "store/text.h"
#include "store/text_qstring.h"
#include "support/test_registry.h"

#include <QTest>

using namespace qb;

class FoldedTextTest : public QObject {
    Q_OBJECT
private slots:
    void equalFoldedAsFolding_data();
    void equalFoldedAsFolding();
    void keyTextAsFolding_data();
    void keyTextAsFolding();
};

void FoldedTextTest::equalFoldedAsFolding_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::newRow("same") << "Alpha" << "Alpha";
    QTest::newRow("case") << "alpha" << "ALPHA";
    QTest::newRow("trailing spaces") << "Alpha   " << "ALPHA";
    QTest::newRow("prefix") << "Alph" << "Alpha";
    QTest::newRow("other") << "Beta" << "Alpha";
    QTest::newRow("inner space") << "Al pha" << "Alpha";
    QTest::newRow("both blank") << "   " << "";
    QTest::newRow("sharp s") << QString::fromUtf8("straße") << "STRASSE";
    QTest::newRow("sharp s, longer side") << "STRASSE" << QString::fromUtf8("straße");
    QTest::newRow("umlaut") << QString::fromUtf8("Ärger") << QString::fromUtf8("äRGER");
    QTest::newRow("long s folds to ASCII") << QString::fromUtf8("ſ") << "S";
    QTest::newRow("dotless i") << QString::fromUtf8("ı") << "I";
    QTest::newRow("non-ASCII tail") << "ABC" << QString::fromUtf8("ABCé");
}

void FoldedTextTest::equalFoldedAsFolding()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    const Text ta = fromQString(a), tb = fromQString(b);
    QCOMPARE(equalFolded(ta, tb), trimmed(folded(ta)) == trimmed(folded(tb)));
    QCOMPARE(equalFolded(tb, ta), trimmed(folded(ta)) == trimmed(folded(tb)));
}

void FoldedTextTest::keyTextAsFolding_data()
{
    QTest::addColumn<QString>("field");
    QTest::newRow("ASCII") << "Help_Id 12  ";
    QTest::newRow("blank") << "    ";
    QTest::newRow("non-ASCII") << QString::fromUtf8("Übersicht größe  ");
    QTest::newRow("lowest value") << QString(5, QChar(0));
}

void FoldedTextTest::keyTextAsFolding()
{
    QFETCH(QString, field);
    const Text t = fromQString(field);
    Text f = folded(t);
    while (!f.empty() && (f.back() == U' ' || f.back() == U'\0'))
        f.pop_back();
    QCOMPARE(keyText(t), toUtf8(f));
}

QB_TEST(FoldedTextTest)
#include "tst_text.moc"
