/*
 * Checks how the program chooses and starts a text editor or file manager. A recording launcher
 * usually takes the place of the real one, so the tests compare the program and argument list that
 * would have been run. The rows follow the order of choice: the QUILLBOX_EDITOR setting, the
 * desktop's default from xdg-mime and its desktop entry, known editors on the PATH, then xdg-open.
 * Environment guards and temporary folders keep the host's own setup out of the result. The last
 * two tests use the real launcher, one with a script that writes down its arguments, the other
 * with programs that cannot be started.
 */
#include "desktop/desktop_entry.h"
#include "desktop/launcher.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace qb;

namespace {

// Installs itself as the launcher for its own lifetime and starts nothing. The destructor goes
// back to the real launcher, not to an earlier recorder, so two of these must not overlap.
class RecordingLauncher final : public Launcher {
public:
    RecordingLauncher() { setLauncher(this); }
    ~RecordingLauncher() override { setLauncher(nullptr); }
    bool start(const QString& program, const QStringList& arguments) override
    {
        // Both lists grow together, so the same index in each belongs to one start. Returning true
        // makes the caller believe that the program ran.
        programs << program;
        argumentLists << arguments;
        return true;
    }
    QStringList programs;
    QList<QStringList> argumentLists;
};

// Sets an environment variable for one test and puts the old value back.
class EnvGuard {
public:
    // Whether the variable existed is noted before it is changed, because qgetenv returns an empty
    // array both for an unset variable and for an empty one.
    EnvGuard(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name))
    {
        old_ = qgetenv(name);
        qputenv(name, value);
    }
    // Removes the variable for the rest of the test. The destructor still restores the saved
    // value, so a test can create the guard with any value and then call this.
    void unset() { qunsetenv(name_); }
    ~EnvGuard()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the tests pass string
    // literals.
    const char* name_;
    bool had_;
    QByteArray old_;
};

// A failed QVERIFY in a helper marks the test as failed but returns only from the helper, so the
// calling test goes on.
void makeExecutable(const QString& path, const QByteArray& body)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(body);
    f.close();
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// A desktop entry `entry` ("vendor/x.desktop") under the data folder `root`, and the two stand-in
// editors the desktop tests choose between (myedit, the desktop's; gedit, a known one).
void writeDesktopEntry(const QString& root, const QString& entry, const QByteArray& contents)
{
    const QString file = root + QStringLiteral("/applications/") + entry;
    // Creates the folders in between as well: the entry "vendor/x.desktop" needs
    // applications/vendor to exist before the file can be opened for writing.
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(contents);
}

void makeStandInEditors(const QTemporaryDir& bin)
{
    // The bodies do nothing because the tests that use them record the start; the files only have
    // to exist and be executable to be found.
    makeExecutable(bin.filePath(QStringLiteral("myedit")), "#!/bin/sh\nexit 0\n");
    makeExecutable(bin.filePath(QStringLiteral("gedit")), "#!/bin/sh\nexit 0\n");
}

} // namespace

class LauncherTest : public QObject {
    Q_OBJECT
private slots:
    void configuredEditor_data();
    void configuredEditor();
    void unreadableEditorIsToldNotGuessed_data();
    void unreadableEditorIsToldNotGuessed();
    void firstEditorOnPath_data();
    void firstEditorOnPath();
    void execLineBecomesProgramAndArguments_data();
    void execLineBecomesProgramAndArguments();
    void desktopDefaultComesBeforeTheKnownEditors_data();
    void desktopDefaultComesBeforeTheKnownEditors();
    void askingTheDesktopHoldsNoWindow();
    void fileManagerOpensTheWorkingDirectory();
    void awkwardFileNameArrivesAsOneArgument_data();
    void awkwardFileNameArrivesAsOneArgument();
    void realLauncherReportsAMissingProgram();
};

void LauncherTest::configuredEditor_data()
{
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    const QString cwd = QDir::currentPath();
    QTest::newRow("no file") << "true"
                             << ""
                             << "true" << QStringList();
    // The options from the setting come first and the file last. Its blank does not split it,
    // because the file name is added after the setting has been split into words.
    QTest::newRow("with options") << "myedit --new-window"
                                  << "/tmp/a b.txt"
                                  << "myedit" << QStringList{"--new-window", "/tmp/a b.txt"};
    QTest::newRow("quoted program") << "\"/opt/my editor/ed\" -x"
                                    << "notes.txt"
                                    << "/opt/my editor/ed" << QStringList{"-x", "notes.txt"};
    QTest::newRow("shell characters stay text") << "ed"
                                                << "a;b $(rm -rf x) `y` |z"
                                                << "ed" << QStringList{"a;b $(rm -rf x) `y` |z"};
    // An absolute path begins with a slash, so the editor cannot take a file called "-rf.txt" for
    // an option.
    QTest::newRow("leading dash is no option") << "ed"
                                               << "-rf.txt"
                                               << "ed" << QStringList{cwd + "/-rf.txt"};
    QTest::newRow("spaces around") << "  ed  "
                                   << "x"
                                   << "ed" << QStringList{"x"};
    QTest::newRow("single and double quotes") << "ed --flag 'two words' \"dq words\""
                                              << "f.txt"
                                              << "ed" << QStringList{"--flag", "two words", "dq words", "f.txt"};
    // Each kind of quote is plain text inside the other: the single quotes keep "hi" with its
    // double quotes, and the double quotes keep the apostrophe of it's.
    QTest::newRow("quotes inside quotes") << R"(ed 'say "hi"' "it's")"
                                          << ""
                                          << "ed" << QStringList{R"(say "hi")", "it's"};
    // The raw string holds one backslash before the blank, which joins both halves into the single
    // program path "/opt/my editor/ed".
    QTest::newRow("backslash escapes a blank") << R"(/opt/my\ editor/ed -n)"
                                               << "f.txt"
                                               << "/opt/my editor/ed" << QStringList{"-n", "f.txt"};
    // No shell takes part, so variables, backquotes, wildcards and the tilde reach the editor as
    // written, even the quoted star without its quotes.
    QTest::newRow("nothing is expanded") << "ed $HOME `id` '*' ~"
                                         << ""
                                         << "ed" << QStringList{"$HOME", "`id`", "*", "~"};
}

void LauncherTest::configuredEditor()
{
    QFETCH(QString, editor);
    QFETCH(QString, file);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    EnvGuard env("QUILLBOX_EDITOR", editor.toUtf8());
    RecordingLauncher rec;
    QVERIFY(startTextEditor(file));
    QCOMPARE(rec.programs, QStringList{program});
    // The arguments are read after the programs have been compared, which proves that there is at
    // least one entry.
    QCOMPARE(rec.argumentLists.constFirst(), arguments);
}

void LauncherTest::unreadableEditorIsToldNotGuessed_data()
{
    QTest::addColumn<QString>("editor");
    QTest::newRow("single quote left open") << "ed 'two words";
    QTest::newRow("double quote left open") << "ed \"two words";
    // The value ends in a single backslash with no character left for it to escape.
    QTest::newRow("trailing backslash") << "ed \\";
}

// A value that cannot be split starts nothing (not the desktop's editor either) and says why.
void LauncherTest::unreadableEditorIsToldNotGuessed()
{
    QFETCH(QString, editor);
    EnvGuard env("QUILLBOX_EDITOR", editor.toUtf8());
    RecordingLauncher rec;
    qbtest::ScriptedDialogs dialogs;
    // An empty optional means that the callback has not run, which no EditorStart value could
    // express.
    std::optional<EditorStart> outcome;
    openTextEditor(QStringLiteral("f.txt"), [&outcome](EditorStart r) { outcome = r; });
    // Checked without running an event loop: for a setting that cannot be split, the callback must
    // have run before openTextEditor returns.
    QCOMPARE(outcome, std::optional<EditorStart>(EditorStart::BadSetting));
    QVERIFY(!startTextEditor());
    QVERIFY(rec.programs.isEmpty());
    // One notice comes from openTextEditor and one from startTextEditor, so both ways in must tell
    // the user.
    QCOMPARE(dialogs.notices.size(), 2);
    QVERIFY2(dialogs.notices.constFirst().contains(QLatin1String("QUILLBOX_EDITOR")),
             qPrintable(dialogs.notices.constFirst()));
}

void LauncherTest::firstEditorOnPath_data()
{
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("program"); // file name of the program; empty: nothing started
    // The order of installation plays no part: geany and mousepad are there too, but kate ranks
    // before them.
    QTest::newRow("order decides") << QStringList{"geany", "mousepad", "kate"} << "f.txt"
                                   << "kate";
    QTest::newRow("gnome first") << QStringList{"gedit", "gnome-text-editor"} << ""
                                 << "gnome-text-editor";
    QTest::newRow("last choice") << QStringList{"geany"} << "f.txt"
                                 << "geany";
    QTest::newRow("none: xdg-open") << QStringList{"xdg-open"} << "f.txt"
                                    << "xdg-open";
    // xdg-open is present but needs something to open, so without a file nothing starts and the
    // call reports false.
    QTest::newRow("none and no file") << QStringList{"xdg-open"} << ""
                                      << "";
}

void LauncherTest::firstEditorOnPath()
{
    QFETCH(QStringList, installed);
    QFETCH(QString, file);
    QFETCH(QString, program);
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    for (const QString& name : installed)
        makeExecutable(bin.filePath(name), "#!/bin/sh\nexit 0\n");
    EnvGuard editor("QUILLBOX_EDITOR", {});
    editor.unset();
    // The PATH holds just the temporary folder, which has no xdg-mime, so neither the editors of
    // the host nor its desktop default can decide the result.
    EnvGuard path("PATH", bin.path().toUtf8());
    RecordingLauncher rec;
    const bool started = startTextEditor(file);
    QCOMPARE(started, !program.isEmpty());
    // With nothing started there is no first entry to look at, so the row ends here.
    if (program.isEmpty()) {
        QVERIFY(rec.programs.isEmpty());
        return;
    }
    QCOMPARE(rec.programs.size(), 1);
    // xdg-open is named, not searched: it runs from wherever the system has it.
    QCOMPARE(QFileInfo(rec.programs.constFirst()).fileName(), program);
    QCOMPARE(rec.argumentLists.constFirst(), file.isEmpty() ? QStringList() : QStringList{file});
}

void LauncherTest::execLineBecomesProgramAndArguments_data()
{
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("command"); // "ED" stands for the editor's full path; empty: refused
    const QString f = QStringLiteral("/tmp/my notes; $(x).txt");
    QTest::newRow("%F") << "ed --new-window %F" << f << QStringList{"ED", "--new-window", f};
    QTest::newRow("%U") << "ed %U" << f << QStringList{"ED", f};
    // The code is replaced inside its word, so the option and a path with blanks and shell
    // characters stay one argument.
    QTest::newRow("%f in an option") << "ed --file=%f" << f << QStringList{"ED", "--file=" + f};
    QTest::newRow("no code: added at the end") << "ed -s" << f << QStringList{"ED", "-s", f};
    // Without a file the code disappears as a whole; an empty string in its place would reach the
    // editor as an extra argument.
    QTest::newRow("no file: the code goes") << "ed %F -n"
                                            << "" << QStringList{"ED", "-n"};
    // Inside double quotes a backslash protects the quote, dollar, backslash and backquote, and is
    // itself removed.
    QTest::newRow("quotes group and escape")
        << R"(ed "two words" "a \"q\" \$HOME \\ \`x\`" %f)"
        << "a.txt" << QStringList{"ED", "two words", R"(a "q" $HOME \ `x`)", "a.txt"};
    // %% becomes a percent sign, %c the entry's name, and %i two arguments, "--icon" and the
    // icon's name.
    QTest::newRow("%% %c %i") << "ed 100%% --title %c %i %f"
                              << "a.txt"
                              << QStringList{"ED", "100%", "--title", "Editor", "--icon", "ed-icon", "a.txt"};
    QTest::newRow("deprecated codes dropped") << "ed %d %n %m %f"
                                              << "a.txt" << QStringList{"ED", "a.txt"};
    // A line that cannot be read properly is refused as a whole; a partly understood command is
    // not run.
    QTest::newRow("quote left open") << R"(ed "open %f)"
                                     << "a.txt" << QStringList{};
    QTest::newRow("unknown code") << "ed %z %f"
                                  << "a.txt" << QStringList{};
    QTest::newRow("program not installed") << "quillbox-no-such-editor %f"
                                           << "a.txt" << QStringList{};
    // Single quotes do not group words in an Exec line, unlike in QUILLBOX_EDITOR. 'ed %f' falls
    // into two words, and each keeps its stray quote.
    QTest::newRow("no shell for shell words") << "sh -c 'ed %f'"
                                              << "a.txt" << QStringList{"SH", "-c", "'ed", "a.txt'"};
}

void LauncherTest::execLineBecomesProgramAndArguments()
{
    QFETCH(QString, exec);
    QFETCH(QString, file);
    QFETCH(QStringList, command);
    QTemporaryDir bin;
    makeExecutable(bin.filePath(QStringLiteral("ed")), "#!/bin/sh\nexit 0\n");
    makeExecutable(bin.filePath(QStringLiteral("sh")), "#!/bin/sh\nexit 0\n");
    EnvGuard path("PATH", bin.path().toUtf8());
    DesktopEntry e;
    e.name = QStringLiteral("Editor");
    e.icon = QStringLiteral("ed-icon");
    e.exec = exec;
    // The temporary folder gets its name at run time, so the rows use placeholders, which are
    // replaced here by the full paths that execCommand is expected to return.
    for (QString& part : command) {
        if (part == QLatin1String("ED"))
            part = bin.filePath(QStringLiteral("ed"));
        if (part == QLatin1String("SH"))
            part = bin.filePath(QStringLiteral("sh"));
    }
    QCOMPARE(execCommand(e, file), command);
    // An entry that is hidden, wants a terminal or names a missing TryExec gives nothing.
    if (!command.isEmpty()) {
        // Each copy changes one property of an entry that has just produced a command, so an empty
        // result can come only from that property. Rows already refused would prove nothing here.
        DesktopEntry hidden = e, terminal = e, tryExec = e;
        hidden.hidden = true;
        terminal.terminal = true;
        tryExec.tryExec = QStringLiteral("quillbox-no-such-editor");
        QCOMPARE(execCommand(hidden, file), QStringList());
        QCOMPARE(execCommand(terminal, file), QStringList());
        QCOMPARE(execCommand(tryExec, file), QStringList());
    }
}

void LauncherTest::desktopDefaultComesBeforeTheKnownEditors_data()
{
    QTest::addColumn<QString>("answer");   // what xdg-mime says is the default for text/plain
    QTest::addColumn<QString>("entry");    // its file under applications/, empty: none
    QTest::addColumn<QString>("contents"); // of that file
    QTest::addColumn<QString>("program");  // the program started: myedit, gedit (the known one)
    const QString app = QStringLiteral("[Desktop Entry]\nType=Application\nName=My Editor\n");
    QTest::newRow("the default") << "my-editor.desktop"
                                 << "my-editor.desktop" << app + "Exec=myedit --new-window %U\n"
                                 << "myedit";
    // A dash in the id can stand for a folder. Here the first dash becomes a slash, while the one
    // in "my-editor" stays part of the file name.
    QTest::newRow("an id with a folder") << "vendor-my-editor.desktop"
                                         << "vendor/my-editor.desktop" << app + "Exec=myedit %f\n"
                                         << "myedit";
    // The file contains \s, the desktop entry escape for a blank. It has to be decoded before the
    // line is split, or "myedit\s--new-window" would be taken for the program's name.
    QTest::newRow("escaped value") << "my-editor.desktop"
                                   << "my-editor.desktop" << app + "Exec=myedit\\s--new-window %f\n"
                                   << "myedit";
    // Exec names an editor that exists, so Terminal=true is the only reason for moving on to
    // gedit.
    QTest::newRow("a terminal editor: the next choice") << "vim.desktop"
                                                        << "vim.desktop" << app + "Exec=myedit %F\nTerminal=true\n"
                                                        << "gedit";
    QTest::newRow("no such entry") << "gone.desktop"
                                   << ""
                                   << ""
                                   << "gedit";
    QTest::newRow("no default") << ""
                                << ""
                                << ""
                                << "gedit";
    // The Exec line is in another group, and without a [Desktop Entry] group the file must count
    // as no usable entry.
    QTest::newRow("other group only") << "my-editor.desktop"
                                      << "my-editor.desktop"
                                      << "[Desktop Action x]\nExec=myedit %f\n"
                                      << "gedit";
}

// The user's default text editor wins over whichever known editor happens to be installed.
void LauncherTest::desktopDefaultComesBeforeTheKnownEditors()
{
    QFETCH(QString, answer);
    QFETCH(QString, entry);
    QFETCH(QString, contents);
    QFETCH(QString, program);
    QTemporaryDir bin, data;
    // The script answers only the exact question "query default text/plain" and fails on any
    // other, so the test checks how xdg-mime is called as well. The test and echo commands are
    // built into the shell, so they work with the reduced PATH.
    makeExecutable(bin.filePath(QStringLiteral("xdg-mime")),
                   QStringLiteral("#!/bin/sh\n[ \"$*\" = \"query default text/plain\" ] || exit 1\necho '%1'\n")
                       .arg(answer)
                       .toUtf8());
    makeStandInEditors(bin);
    if (!entry.isEmpty())
        writeDesktopEntry(data.path(), entry, contents.toUtf8());
    EnvGuard editor("QUILLBOX_EDITOR", {});
    editor.unset();
    EnvGuard path("PATH", bin.path().toUtf8());
    EnvGuard home("XDG_DATA_HOME", data.path().toUtf8());
    // Points to a folder that does not exist. If the variable were unset or empty, the usual
    // system folders would be searched and entries of the host could be found.
    EnvGuard dirs("XDG_DATA_DIRS", bin.filePath(QStringLiteral("none")).toUtf8());
    RecordingLauncher rec;
    const QString file = QStringLiteral("/tmp/notes & more.txt");
    QVERIFY(startTextEditor(file));
    // xdg-mime runs as a separate process, so the start may be recorded only after startTextEditor
    // has returned. QTRY_COMPARE keeps the event loop running until it is.
    QTRY_COMPARE(rec.programs, QStringList{bin.filePath(program)});
    QStringList expected{file};
    // The option is expected in the rows whose Exec line has it, including the one that writes its
    // blank as \s.
    if (program == QLatin1String("myedit") && contents.contains(QLatin1String("new-window")))
        expected.prepend(QStringLiteral("--new-window"));
    QCOMPARE(rec.argumentLists.constFirst(), expected);
}

// The desktop's default is asked of a program of its own; the window that asked goes on meanwhile
// and learns afterwards how the start ended.
void LauncherTest::askingTheDesktopHoldsNoWindow()
{
    QTemporaryDir bin;
    const QString gate = bin.filePath(QStringLiteral("gate"));
    // An xdg-mime that answers only once the test opens the gate.
    makeExecutable(bin.filePath(QStringLiteral("xdg-mime")),
                   QStringLiteral("#!/bin/sh\nwhile [ ! -e '%1' ]; do sleep 0.01; done\necho my-editor.desktop\n")
                       .arg(gate)
                       .toUtf8());
    makeStandInEditors(bin);
    writeDesktopEntry(bin.filePath(QStringLiteral("data")), QStringLiteral("my-editor.desktop"),
                      "[Desktop Entry]\nType=Application\nName=My Editor\nExec=myedit %f\n");
    EnvGuard editor("QUILLBOX_EDITOR", {});
    editor.unset();
    EnvGuard path("PATH", bin.path().toUtf8());
    EnvGuard home("XDG_DATA_HOME", bin.filePath(QStringLiteral("data")).toUtf8());
    EnvGuard dirs("XDG_DATA_DIRS", bin.filePath(QStringLiteral("none")).toUtf8());
    RecordingLauncher rec;
    std::optional<EditorStart> outcome;
    // Has to return while xdg-mime is still waiting for the gate; a call that waited for the
    // answer would hang here, since the gate is opened further down.
    openTextEditor(QStringLiteral("a.txt"), [&outcome](EditorStart r) { outcome = r; });
    // Back while the desktop has not answered: nothing started yet, not the fallback either.
    QVERIFY(!outcome);
    QVERIFY(rec.programs.isEmpty());
    QFile open(gate);
    QVERIFY(open.open(QIODevice::WriteOnly));
    open.close();
    // Runs the event loop so that the end of xdg-mime can be noticed and the callback called. The
    // start must be recorded by then, so the checks below do not wait again.
    QTRY_VERIFY(outcome.has_value());
    QCOMPARE(*outcome, EditorStart::Started);
    QCOMPARE(rec.programs, QStringList{bin.filePath(QStringLiteral("myedit"))});
    QCOMPARE(rec.argumentLists.constFirst(), QStringList{"a.txt"});
}

void LauncherTest::fileManagerOpensTheWorkingDirectory()
{
    RecordingLauncher rec;
    QVERIFY(startFileManager());
    // xdg-open is passed by its bare name, and the folder is its one argument.
    QCOMPARE(rec.programs, QStringList{"xdg-open"});
    QCOMPARE(rec.argumentLists.constFirst(), QStringList{QDir::currentPath()});
}

void LauncherTest::awkwardFileNameArrivesAsOneArgument_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("madeAbsolute");
    QTest::newRow("spaces") << "my notes file.txt" << false;
    QTest::newRow("quotes") << "it's \"quoted\".txt" << false;
    QTest::newRow("semicolon") << "a; touch injected.txt" << false;
    QTest::newRow("command substitution") << "$(touch injected.txt)`touch injected.txt`.txt" << false;
    QTest::newRow("leading dash") << "--help -x.txt" << true;
    // This name also begins with a dash, so it is made absolute as well as kept in one piece.
    QTest::newRow("all at once") << "-n 'x' \"y\"; $(touch injected.txt) & z.txt" << true;
}

void LauncherTest::awkwardFileNameArrivesAsOneArgument()
{
    QFETCH(QString, file);
    QFETCH(bool, madeAbsolute);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A stand-in editor that writes each argument it gets, NUL-terminated, to its first argument.
    const QString script = dir.filePath(QStringLiteral("rec editor.sh"));
    // The arguments go to a temporary name first and are then moved into place, so once the file
    // exists its contents are complete.
    makeExecutable(script,
                   "#!/bin/sh\nout=\"$1\"; shift\nprintf '%s\\0' \"$@\" > \"$out.tmp\"\nmv \"$out.tmp\" \"$out\"\n");
    const QString out = dir.filePath(QStringLiteral("argv"));
    // Both parts are quoted because the script's name contains a blank. The script takes the
    // second part as its output file, which leaves the file name under test as the only argument
    // to record.
    EnvGuard env("QUILLBOX_EDITOR", QStringLiteral("\"%1\" \"%2\"").arg(script, out).toUtf8());
    const QString before = QDir::currentPath();
    // A shell would run "touch injected.txt" in the working directory, so the test moves to its
    // own folder, where the last check looks for that file. Names with a leading dash are made
    // absolute against it too.
    QVERIFY(QDir::setCurrent(dir.path()));
    // Restores the directory even if a check returns early. Declared after dir, it runs before the
    // temporary folder is removed.
    const auto back = qScopeGuard([&] { QDir::setCurrent(before); });
    setLauncher(nullptr); // the real one
    QVERIFY(startTextEditor(file));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 10000);
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Splitting leaves an empty piece after the last NUL: one argument gives two pieces, and one
    // remains once the last is taken. A name split at its blanks, such as "my notes file.txt",
    // would leave three.
    QList<QByteArray> args = f.readAll().split('\0');
    QCOMPARE(args.takeLast(), QByteArray()); // after the last terminator
    QCOMPARE(args.size(), 1);
    const QString want = madeAbsolute ? QDir(dir.path()).absoluteFilePath(file) : file;
    QCOMPARE(QString::fromUtf8(args.constFirst()), want);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("injected.txt"))));
}

void LauncherTest::realLauncherReportsAMissingProgram()
{
    setLauncher(nullptr);
    // The path is absolute, so the PATH plays no part. Both a missing program and an empty name
    // must be reported as false, so that a caller can tell the start failed.
    QVERIFY(!launcher().start(QStringLiteral("/nonexistent/quillbox-no-such-editor"), {}));
    QVERIFY(!launcher().start(QString(), {}));
}

QB_TEST(LauncherTest)
#include "tst_launcher.moc"
