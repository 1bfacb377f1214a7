#include "load.h"

#include "data/guarded.h"
#include "dialogs/dialogs.h"
#include "store/text_qstring.h"
#include "ui/icon_preview.h"
#include "ui/qt_dialogs.h"
#include "ui/window_layout.h"
#include "viewer/text_viewer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QListView>
#include <QTimer>

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>

namespace qb::peer {

namespace {

constexpr auto H = TableId::Helpids;

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Counts what the user would have been shown; every question gets its default answer.
class CountingDialogs final : public Dialogs {
public:
    int message(const MessageRequest& r) override
    {
        ++shown;
        last = (r.title + QLatin1Char('|') + r.text).toStdString();
        return r.defaultButton;
    }
    std::optional<QString> openFile(const QString&, const FileFilters&, const QString&) override
    {
        return std::nullopt;
    }
    [[noreturn]] void halt(const QString& haltText) override
    {
        say("halt " + haltText.toStdString());
        std::_Exit(3);
    }
    void notice(const QString&, const QString&) override {}

    int shown = 0;
    std::string last;
};

// A form kept open on one record: its context, with the record as read when the form began.
struct OpenForm {
    std::unique_ptr<Context> ctx;
    RecordBuffer saved;
    bool open = false;
};

std::string value(const RecordBuffer& rec)
{
    return toUtf8(trimmed(rec.fields[HEL::PROCEDURENAME]));
}

// The real open-file dialog on the folder, closed once it has listed every file with its type.
bool listFolder(const QString& folder)
{
    bool listed = false;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* model = dialog ? dialog->findChild<QFileSystemModel*>() : nullptr;
        if (!model)
            return;
        bool all = true;
        for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files)) {
            const QModelIndex i = model->index(f.absoluteFilePath());
            all = all && i.isValid() && !model->type(i).isEmpty();
        }
        if (all || clock.elapsed() > 10000) {
            listed = all;
            dialog->reject();
        }
    });
    poll.start(5);
    qtDialogs().openFile(QStringLiteral("Choose a File"), {{"All Files", "*.*"}}, folder);
    return listed;
}

// The viewer, in a window of its own, pointed at each file of the folder in turn; it refuses the
// database's files with its load error. Returns how many it refused.
int viewFolder(const QString& folder, CountingDialogs& dialogs)
{
    QWidget window;
    ControlSpec spec;
    spec.number = 1;
    spec.kind = ControlKind::Custom;
    auto* list = static_cast<ViewerList*>(makeViewerList(spec, &window));
    TextViewer viewer(list);
    window.show();
    const int before = dialogs.shown;
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files)) {
        QEventLoop wait;
        QObject::connect(&viewer, &TextViewer::loadFinished, &wait, &QEventLoop::quit);
        viewer.CheckViewerFile(fitted(fromQString(f.absoluteFilePath()), 48));
        if (viewer.isLoading())
            wait.exec();
        readFittedImage(f.absoluteFilePath(), QSize(32, 32)); // the icon preview's reader
    }
    return dialogs.shown - before;
}

} // namespace

int runLoad(const std::string& file, const std::string& station, int count, unsigned seed, bool browseFolder,
            int records)
{
    CountingDialogs dialogs;
    setDialogs(&dialogs);
    Station st(file);
    const QString folder = QFileInfo(QString::fromStdString(file)).absolutePath();
    std::array<OpenForm, 4> forms; // several windows, each with a form open
    for (auto& f : forms)
        f.ctx = std::make_unique<Context>(st);
    TableUse use(*forms[0].ctx, {H});
    std::mt19937 random(seed);
    auto pick = [&] {
        // Half the picks go to a few records both stations work on.
        const int n = std::uniform_int_distribution<int>(0, 1)(random) ? 20 : records;
        return std::uniform_int_distribution<int>(0, n - 1)(random);
    };
    QElapsedTimer clock;
    clock.start();
    int done = 0, turn = 0, dialogsListed = 0, viewerRefused = 0;
    while (done < count) {
        OpenForm& form = forms[static_cast<size_t>(turn++) % forms.size()];
        if (form.open) {
            Context& ctx = *form.ctx;
            const bool erase = std::uniform_int_distribution<int>(0, 19)(random) == 0;
            const std::string from = value(form.saved);
            const std::string to = station + std::to_string(done);
            const int before = dialogs.shown;
            int rc;
            if (erase) {
                rc = GuardedDelete(ctx, H);
            } else {
                ctx.set({H, HEL::PROCEDURENAME}, fromUtf8(to));
                rc = GuardedUpdate(ctx, H, form.saved);
            }
            const bool told = dialogs.shown > before;
            if (rc == 0)
                say((told ? "noisy " : erase ? "deleted " + from : "saved " + from + " " + to));
            else
                say(told ? "refused " + dialogs.last : "silent " + from);
            form.open = false;
            ++done;
            if (browseFolder && done % 50 == 0) {
                dialogsListed += listFolder(folder) ? 1 : 0;
                viewerRefused += viewFolder(folder, dialogs);
            }
        }
        // The next form, on a record read now and written a few turns later.
        Context& ctx = *form.ctx;
        char name[16];
        std::snprintf(name, sizeof name, "H%03d", pick());
        ctx.clear(H);
        ctx.set({H, HEL::HELPIDS}, fromUtf8(name));
        ctx.set({H, HEL::PROJECTNAME}, T("Load"));
        form.open = ctx.getByKey(H, HEL::HELPPROJECTKEY) == 0; // gone: a browse would not show it
        form.saved = ctx.rec(H);
    }
    say("dialogs " + std::to_string(dialogsListed) + " viewer-refused " + std::to_string(viewerRefused));
    say("done " + std::to_string(clock.elapsed()));
    setDialogs(nullptr);
    return 0;
}

int runReader(const std::string& file)
{
    std::atomic<bool> stop = false;
    std::thread waiter([&] {
        std::string line;
        std::getline(std::cin, line);
        stop = true;
    });
    long reads = 0, errors = 0;
    std::string lastError;
    while (!stop) {
        // As the sqlite3 tool does: a connection of its own for one query, closed again.
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            rc =
                sqlite3_exec(db, "SELECT count(*), sum(length(procedurename)) FROM helpids", nullptr, nullptr, nullptr);
        }
        if (rc != SQLITE_OK) {
            ++errors;
            lastError = sqlite3_errmsg(db);
        }
        ++reads;
        sqlite3_close(db);
    }
    waiter.join();
    say("reads " + std::to_string(reads) + " errors " + std::to_string(errors) + " " + lastError);
    return 0;
}

} // namespace qb::peer
