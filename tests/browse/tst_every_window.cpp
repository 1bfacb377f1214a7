// What holds for every browse window and every form, opened as the user opens them: F1 opens the
// window's own help section; Insert in a project list files a record under that project.
#include "browse/helpids_window.h"
#include "platform/help.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"
#include "support/window_checks.h"
#include "windows_fixture.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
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

// A database with a project that has one record of every kind, so that every list shows a row.
void fill(Db& db)
{
    const QString dictionary = db.writeFile(QStringLiteral("alpha.dic"), {QStringLiteral("FILE Customers")});
    const QString data = db.writeFile(QStringLiteral("orders.prc"), {QStringLiteral("Orders PROCEDURE")});
    db.addProject(QStringLiteral("ALPHA"), dictionary);
    db.add(TableId::Helpids, {{HEL::HELPIDS, QStringLiteral("H_ORDERS")},
                              {HEL::PROJECTNAME, QStringLiteral("ALPHA")},
                              {HEL::PROCEDURENAME, QStringLiteral("Orders")}});
    db.add(TableId::Icons,
           {{ICO::ICONS, db.filePath(QStringLiteral("app.ico"))}, {ICO::PROJECTNAME, QStringLiteral("ALPHA")}});
    db.add(TableId::Ctext,
           {{TEX::TEXTFILE, db.filePath(QStringLiteral("notes.txt"))}, {TEX::PROJECTNAME, QStringLiteral("ALPHA")}},
           QStringLiteral("Read me first"));
    db.add(TableId::Procedures, {{PRC::PROCEDURENAME, QStringLiteral("Orders")},
                                 {PRC::PROJECTNAME, QStringLiteral("ALPHA")},
                                 {PRC::PROCEDUREDATA, data}});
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
    Window* form_ = nullptr;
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
    db.addProject(QStringLiteral("BETA"));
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
    QCOMPARE(highlightedCell(projects), QStringLiteral("BETA"));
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
        projectShown = projectShown || l->text() == QLatin1String("BETA");
    QVERIFY(projectShown);
    QTest::keyClicks(entry, item);
    press(form, okButton);
    QVERIFY(noWindowTitled(form->windowTitle()));

    // Stored under BETA, and there for the user to see, change and delete.
    const QStringList stored = db.records(TableId(table), listKey);
    QCOMPARE(stored.size(), 2);
    QVERIFY2(stored.last().startsWith(item + QLatin1Char('|')) && stored.last().contains(QLatin1String("|BETA")),
             qPrintable(stored.join(u'\n')));
    QTRY_COMPARE(rows(records), QStringList{item});
    QCOMPARE(highlightedCell(projects), QStringLiteral("BETA"));
    QTRY_VERIFY(projects->view()->hasFocus());
}

QB_TEST(EveryWindowTest)
#include "tst_every_window.moc"
