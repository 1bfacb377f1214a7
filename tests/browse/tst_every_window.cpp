// What holds for every browse window and every form, opened as the user opens them: F1 opens the
// window's own help section; no text runs into a control; every control a user can reach has a
// name; Tab goes in reading order; fixed text colours are readable under light and dark palettes;
// Insert in a project list files a record under that project.
#include "browse/helpids_window.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"
#include "support/window_checks.h"
#include "ui/help.h"
#include "windows_fixture.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QStyle>
#include <QTest>
#include <QTextBrowser>

#include <memory>

using namespace qb;
using namespace wintest;

namespace {

// A browse window, and the form its Insert button opens.
struct WindowCase {
    const char* browseTitle;
    BrowseSpec (*spec)();
    int insertButton;
    const char* formTitle;
};
const WindowCase kCases[] = {
    {"Help ID List", helpIdsSpec, 4, "Add/Edit help ID"},
    {"Icon Files", iconsBrowse, IconsControls::Insert, "Add/Edit Icons"},
    {"Text and Code Files", filesBrowse, FilesControls::Insert, "Add/Edit Files"},
    {"View Procedure Data", proceduresBrowse, ProceduresControls::Insert, "Add/Edit Procedure Data"},
    {"View Dictionary", dictionaryBrowse, DictionaryControls::Insert, "Add/Edit Project & Dictionary"},
};

// The highlighted project: twenty of the widest letter, the longest name a display must show.
const QString Project = QString(20, u'W');

// A database with a project that has two records of every kind, so that every list shows a row
// that is not highlighted, and a second project after it.
void fill(Db& db)
{
    const QString dictionary = db.writeFile(QStringLiteral("alpha.dic"), {QStringLiteral("FILE Customers")});
    const QString data = db.writeFile(QStringLiteral("orders.prc"), {QStringLiteral("Orders PROCEDURE")});
    db.addProject(Project, dictionary);
    db.addProject(QStringLiteral("ZETA"));
    for (const QString& item : {QStringLiteral("A_ORDERS"), QStringLiteral("B_CUSTOMERS")}) {
        db.add(TableId::Helpids,
               {{HEL::HELPIDS, item}, {HEL::PROJECTNAME, Project}, {HEL::PROCEDURENAME, QStringLiteral("Orders")}});
        db.add(TableId::Icons, {{ICO::ICONS, db.filePath(item + QStringLiteral(".ico"))}, {ICO::PROJECTNAME, Project}});
        db.add(TableId::Ctext,
               {{TEX::TEXTFILE, db.filePath(item + QStringLiteral(".txt"))}, {TEX::PROJECTNAME, Project}},
               QStringLiteral("Read me first"));
        db.add(TableId::Procedures,
               {{PRC::PROCEDURENAME, item}, {PRC::PROJECTNAME, Project}, {PRC::PROCEDUREDATA, data}});
    }
}

// The window titled `title` on screen: a browse, or the form its Insert opens.
class Opened {
public:
    explicit Opened(const QString& title)
    {
        for (const WindowCase& c : kCases) {
            if (title != QLatin1String(c.browseTitle) && title != QLatin1String(c.formTitle))
                continue;
            browse_ = std::make_unique<Browse>(c.spec());
            window_ = browse_->window();
            if (title == QLatin1String(c.formTitle)) {
                press(window_, c.insertButton);
                window_ = waitForWindow(title);
                form_ = window_;
            }
        }
    }
    ~Opened()
    {
        // A form with nothing typed closes without a question.
        if (form_ && form_->isVisible())
            if (auto* cancel = form_->controlAs<QAbstractButton>(cancelButton()))
                cancel->click();
        settle();
    }
    Window* window() const { return window_; }
    bool isForm() const { return form_ != nullptr; }

private:
    int cancelButton() const
    {
        // The form's Cancel is the button whose name is "Cancel".
        for (const ControlSpec& c : form_->spec().controls)
            if (c.kind == ControlKind::Button && c.text == QLatin1String("Cancel"))
                return c.number;
        return 0;
    }
    std::unique_ptr<Browse> browse_;
    Window* window_ = nullptr;
    QPointer<Window> form_;
};

void addEveryWindow()
{
    QTest::addColumn<QString>("title");
    for (const WindowCase& c : kCases) {
        QTest::newRow(c.browseTitle) << QString::fromLatin1(c.browseTitle);
        QTest::newRow(c.formTitle) << QString::fromLatin1(c.formTitle);
    }
}

} // namespace

class EveryWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init() { qputenv("QUILLBOX_EDITOR", "true"); }
    void cleanup();
    void f1OpensItsOwnSection_data() { addEveryWindow(); }
    void f1OpensItsOwnSection();
    void textsKeepClearOfControls_data() { addEveryWindow(); }
    void textsKeepClearOfControls();
    void focusableControlsHaveNames_data();
    void focusableControlsHaveNames();
    void tabGoesInReadingOrder_data();
    void tabGoesInReadingOrder();
    void fixedColoursAreReadable_data();
    void fixedColoursAreReadable();
    void projectListInsertFilesUnderTheHighlightedProject_data();
    void projectListInsertFilesUnderTheHighlightedProject();
};

void EveryWindowTest::cleanup()
{
    if (QTextBrowser* help = helpBrowser())
        help->close();
    resetGlobals();
    settle();
}

void EveryWindowTest::f1OpensItsOwnSection()
{
    QFETCH(QString, title);
    qbtest::ScriptedDialogs dialogs; // no question is expected
    Db db;
    fill(db);
    Opened opened(title);
    Window* w = opened.window();
    QVERIFY(w);
    QCOMPARE(w->spec().helpKeyword, title);
    QVERIFY2(hasHelpSection(title), qPrintable(title));
    // From wherever the focus is in the window.
    const QList<QWidget*> focusable = qbtest::focusableControls(w);
    QVERIFY(!focusable.isEmpty());
    for (QWidget* control : focusable) {
        if (QTextBrowser* help = helpBrowser())
            help->close();
        settle();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        control->setFocus(Qt::OtherFocusReason); // not by Tab: that would open a file dialog
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
        QTRY_VERIFY(helpBrowser() && helpBrowser()->isVisible());
        QCOMPARE(shownHelpKeyword(), title);
        QVERIFY2(qbtest::helpShowsSection(title), qPrintable(control->objectName()));
    }
}

void EveryWindowTest::projectListInsertFilesUnderTheHighlightedProject_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("table");
    QTest::addColumn<int>("key"); // the record list's key
    QTest::addColumn<int>("okButton");
    QTest::addColumn<QString>("item");
    QTest::newRow("help IDs") << "Help ID List" << int(TableId::Helpids) << int(HEL::HELPPROJECTKEY) << 3 << "H_NEW";
    QTest::newRow("icons") << "Icon Files" << int(TableId::Icons) << int(ICO::ICONPROJECTKEY) << 2 << "/i/new.ico";
    QTest::newRow("procedures") << "View Procedure Data" << int(TableId::Procedures) << int(PRC::PROCEDUREPROJECTKEY)
                                << 3 << "NewProc";
}

void EveryWindowTest::projectListInsertFilesUnderTheHighlightedProject()
{
    QFETCH(QString, title);
    QFETCH(int, table);
    QFETCH(int, key);
    const int listKey = key;
    QFETCH(int, okButton);
    QFETCH(QString, item);
    qbtest::ScriptedDialogs dialogs; // no question is expected
    Db db;
    fill(db);
    db.addProject(QStringLiteral("XENON"));
    Opened opened(title);
    Window* w = opened.window();
    QVERIFY(w);
    PagedList* projects = nullptr;
    PagedList* records = nullptr;
    for (QWidget* c : w->findChildren<PagedList*>()) {
        auto* list = static_cast<PagedList*>(c);
        (list->columns().front().header == QLatin1String("Project Name") ? projects : records) = list;
    }
    QVERIFY(projects && records);
    clickRow(projects, 2);
    QCOMPARE(highlightedCell(projects), QStringLiteral("XENON"));
    QVERIFY(rows(records).isEmpty());

    wintest::key(projects, Qt::Key_Insert);
    Window* form = nullptr;
    for (const WindowCase& c : kCases)
        if (title == QLatin1String(c.browseTitle))
            form = waitForWindow(QString::fromLatin1(c.formTitle));
    QVERIFY(form);
    // The form's project line names the highlighted project; the entry starts empty.
    auto* entry = form->controlAs<QLineEdit>(1);
    QVERIFY(entry);
    QCOMPARE(entry->text(), QString());
    QVERIFY(form->findChildren<QLabel*>().size() > 0);
    bool projectShown = false;
    for (QLabel* l : form->findChildren<QLabel*>())
        projectShown = projectShown || l->text() == QLatin1String("XENON");
    QVERIFY(projectShown);
    QTest::keyClicks(entry, item);
    const QString formTitle = form->windowTitle(); // the form goes once it has saved
    press(form, okButton);
    QVERIFY(noWindowTitled(formTitle));

    // Stored under XENON, and there for the user to see, change and delete.
    const QStringList stored = db.records(TableId(table), listKey);
    QCOMPARE(stored.size(), 3);
    QVERIFY2(stored.last().startsWith(item + QLatin1Char('|')) && stored.last().contains(QLatin1String("|XENON")),
             qPrintable(stored.join(u'\n')));
    QTRY_COMPARE(rows(records), QStringList{item});
    QCOMPARE(highlightedCell(projects), QStringLiteral("XENON"));
    QTRY_VERIFY(projects->view()->hasFocus());
}

void EveryWindowTest::textsKeepClearOfControls()
{
    QFETCH(QString, title);
    qbtest::ScriptedDialogs dialogs;
    Db db;
    fill(db); // the project shown has the widest name there is
    Opened opened(title);
    QVERIFY(opened.window());
    const QStringList overlaps = qbtest::textOverlaps(opened.window());
    QVERIFY2(overlaps.isEmpty(), qPrintable(overlaps.join(u'\n')));
}

void EveryWindowTest::focusableControlsHaveNames_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("names"); // "control=name" for every focusable control
    const auto list = [](const char* window, const char* role) { return QStringLiteral("%1: %2").arg(window, role); };
    QTest::newRow("Help ID List") << "Help ID List"
                                  << QStringList{"1=" + list("Help ID List", "projects"),
                                                 "3=" + list("Help ID List", "help IDs"),
                                                 "4=Insert",
                                                 "5=Change",
                                                 "6=Delete",
                                                 "7=Print",
                                                 "8=Close"};
    QTest::newRow("Add/Edit help ID") << "Add/Edit help ID"
                                      << QStringList{"1=Help Id", "2=Procedure or Control", "3=OK", "4=Cancel"};
    QTest::newRow("Icon Files") << "Icon Files"
                                << QStringList{"1=" + list("Icon Files", "projects"),
                                               "2=" + list("Icon Files", "icon files"),
                                               "3=Insert",
                                               "4=Change",
                                               "5=Delete",
                                               "7=Print",
                                               "8=Close"};
    QTest::newRow("Add/Edit Icons") << "Add/Edit Icons"
                                    << QStringList{"1=Icon File", "2=OK", "3=Cancel", "4=Search for Icon File"};
    QTest::newRow("Text and Code Files") << "Text and Code Files"
                                         << QStringList{"1=" + list("Text and Code Files", "projects"),
                                                        "8=" + list("Text and Code Files", "code and text files"),
                                                        "9=Close",
                                                        "12=File Notes",
                                                        "13=Insert",
                                                        "14=Change",
                                                        "15=Clipboard",
                                                        "16=Delete",
                                                        "17=Print"};
    QTest::newRow("Add/Edit Files") << "Add/Edit Files"
                                    << QStringList{"2=Text File", "4=File Notes", "5=OK", "6=Cancel",
                                                   "7=Choose a File"};
    QTest::newRow("View Procedure Data") << "View Procedure Data"
                                         << QStringList{"1=" + list("View Procedure Data", "projects"),
                                                        "3=" + list("View Procedure Data", "procedures"),
                                                        "4=Insert",
                                                        "5=Change",
                                                        "6=Delete",
                                                        "7=Print",
                                                        "8=Notes",
                                                        "9=Close",
                                                        "10=" + list("View Procedure Data", "procedure data file")};
    QTest::newRow("Add/Edit Procedure Data")
        << "Add/Edit Procedure Data"
        << QStringList{"1=Procedure Name", "2=Procedure Data File", "3=OK", "4=Cancel", "5=Choose a File"};
    QTest::newRow("View Dictionary") << "View Dictionary"
                                     << QStringList{"1=" + list("View Dictionary", "projects"),
                                                    "2=Insert",
                                                    "3=Change",
                                                    "4=Delete",
                                                    "5=Notes",
                                                    "6=Print",
                                                    "7=Close",
                                                    "8=" + list("View Dictionary", "dictionary file")};
    QTest::newRow("Add/Edit Project & Dictionary")
        << "Add/Edit Project & Dictionary"
        << QStringList{"1=Project Name", "2=Dictionary File", "3=OK", "4=Cancel", "5=Choose a File"};
}

// The name a screen reader announces for each control the user can reach, as it would be read out.
void EveryWindowTest::focusableControlsHaveNames()
{
    QFETCH(QString, title);
    QFETCH(QStringList, names);
    qbtest::ScriptedDialogs dialogs;
    Db db;
    fill(db);
    Opened opened(title);
    QVERIFY(opened.window());
    QStringList heard;
    for (const auto& [control, name] : qbtest::accessibleNames(opened.window()))
        heard << QStringLiteral("%1=%2").arg(control).arg(name);
    QCOMPARE(heard, names);
}

void EveryWindowTest::tabGoesInReadingOrder_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QList<int>>("order"); // from the first control, until Tab comes back to it
    // Browses: line by line from the top, each line from the left.
    QTest::newRow("Help ID List") << "Help ID List" << QList<int>{1, 3, 4, 5, 6, 7, 8};
    QTest::newRow("Icon Files") << "Icon Files" << QList<int>{1, 2, 3, 4, 5, 7, 8};
    // The file list with the button column beside it, then the notes with Print beside them.
    QTest::newRow("Text and Code Files") << "Text and Code Files" << QList<int>{1, 8, 13, 14, 16, 15, 12, 17, 9};
    // The project list with the buttons beside it, the procedure list with Notes and Close, the text.
    QTest::newRow("View Procedure Data") << "View Procedure Data" << QList<int>{1, 4, 5, 6, 7, 3, 8, 9, 10};
    // The project list, the buttons down its side, then the dictionary file below them.
    QTest::newRow("View Dictionary") << "View Dictionary" << QList<int>{1, 2, 3, 4, 5, 6, 7, 8};
    // Forms: the fields, then their buttons.
    QTest::newRow("Add/Edit help ID") << "Add/Edit help ID" << QList<int>{1, 2, 3, 4};
    QTest::newRow("Add/Edit Icons") << "Add/Edit Icons" << QList<int>{1, 2, 3, 4};
    QTest::newRow("Add/Edit Files") << "Add/Edit Files" << QList<int>{2, 4, 5, 6, 7};
    QTest::newRow("Add/Edit Procedure Data") << "Add/Edit Procedure Data" << QList<int>{1, 2, 3, 4, 5};
    QTest::newRow("Add/Edit Project & Dictionary") << "Add/Edit Project & Dictionary" << QList<int>{1, 2, 3, 4, 5};
}

void EveryWindowTest::tabGoesInReadingOrder()
{
    QFETCH(QString, title);
    QFETCH(QList<int>, order);
    qbtest::ScriptedDialogs dialogs;
    // Tab into a data-file field opens its file dialog, once (cancelled here).
    if (title == QLatin1String("Add/Edit Procedure Data") || title == QLatin1String("Add/Edit Project & Dictionary"))
        dialogs.expectOpenFile(std::nullopt);
    Db db;
    fill(db);
    Opened opened(title);
    Window* w = opened.window();
    QVERIFY(w);
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    w->control(order.first())->setFocus(Qt::OtherFocusReason);
    QCOMPARE(qbtest::tabCycle(w), order);
}

void EveryWindowTest::fixedColoursAreReadable_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QPalette>("palette");
    const std::pair<const char*, QPalette> palettes[] = {
        {"light", QApplication::style()->standardPalette()},
        {"dark", qbtest::darkPalette()},
        // Texts sit on the window's colour, entries and lists on their base: each must be fitted
        // to its own.
        {"dark window, white fields", qbtest::darkWindowLightBasePalette()},
        // Headers and buttons lighter than the lists' base.
        {"Fusion dark", qbtest::fusionDarkPalette()}};
    for (const WindowCase& c : kCases)
        for (const char* title : {c.browseTitle, c.formTitle})
            for (const auto& [name, palette] : palettes)
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(title, name)))
                    << QString::fromLatin1(title) << palette;
}

// Rendered with the Fusion style under a light and a dark palette, a dark one with white fields
// and Fusion's own dark one, every text drawn in a colour its layout fixes stands out from what it
// is drawn on (a list's header text from the header's own shades) by at least 4.5 to 1.
void EveryWindowTest::fixedColoursAreReadable()
{
    QFETCH(QString, title);
    QFETCH(QPalette, palette);
    const qbtest::FusionStyle fusion;
    const QPalette before = QApplication::palette();
    const auto restore = qScopeGuard([&before] { QApplication::setPalette(before); });
    QApplication::setPalette(palette);
    qbtest::ScriptedDialogs dialogs;
    Db db;
    fill(db);
    Opened opened(title);
    Window* w = opened.window();
    QVERIFY(w);
    // Text in every field, as a user types it.
    QList<QLineEdit*> typed;
    for (QLineEdit* e : w->findChildren<QLineEdit*>())
        if (e->text().isEmpty()) {
            e->setText(QStringLiteral("Orders"));
            typed << e;
        }
    QList<QPlainTextEdit*> typedNotes;
    for (QPlainTextEdit* m : w->findChildren<QPlainTextEdit*>())
        if (m->toPlainText().isEmpty()) {
            m->setPlainText(QStringLiteral("Notes"));
            typedNotes << m;
        }
    // Taken out again before the form closes, so that it has nothing to ask.
    const auto untype = qScopeGuard([&typed, &typedNotes] {
        for (QLineEdit* e : typed)
            e->clear();
        for (QPlainTextEdit* m : typedNotes)
            m->clear();
    });
    settle();
    int fixed = 0;
    for (const ControlSpec& c : w->spec().controls)
        fixed += c.color.isValid() && !c.hidden ? 1 : 0;
    const auto measured = qbtest::measuredContrast(w);
    QCOMPARE(int(measured.size()), fixed); // every control with a fixed colour shows text here
    for (const qbtest::Contrast& m : measured) {
        QVERIFY2(m.inkPixels >= 20, qPrintable(QStringLiteral("control %1 shows no text").arg(m.control)));
        QVERIFY2(m.ratio >= 4.5, qPrintable(QStringLiteral("control %1: %2 to 1").arg(m.control).arg(m.ratio)));
    }
}

QB_TEST(EveryWindowTest)
#include "tst_every_window.moc"
