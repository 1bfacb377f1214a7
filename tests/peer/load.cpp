/*
 * Plays one station at work on a shared file. Four forms take turns: at its turn a form first
 * writes or deletes the record it read earlier, then reads another. The turns of the other three
 * lie between a read and its write, which leaves time for another station to change the record.
 * CountingDialogs stands in for the user, and its count before and after a write shows whether the
 * write told anything.
 */
#include "load.h"

#include "data/guarded.h"
#include "dialogs/dialogs.h"
#include "store/text_qstring.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <array>
#include <cstdio>
#include <optional>
#include <random>
#include <string>

namespace qb::peer {

namespace {

constexpr auto H = TableId::Helpids;

// Flushed line by line, since halt ends the process with _Exit, which may drop whatever is still
// buffered.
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

    // Only ever grows; a caller compares it before and after a call.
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

} // namespace

int runLoad(const std::string& file, const std::string& station, int count, unsigned seed, FolderBrowser* browser,
            int records)
{
    CountingDialogs dialogs;
    setDialogs(&dialogs);
    // Declared before the forms, so it outlives the contexts made on it.
    Station st(file);
    const QString folder = QFileInfo(QString::fromStdString(file)).absolutePath();
    std::array<OpenForm, 4> forms; // several windows, each with a form open
    for (auto& f : forms)
        f.ctx = std::make_unique<Context>(st);
    TableUse use(*forms[0].ctx, {H});
    std::mt19937 random(seed);
    // With 100 records, each of the first 20 comes up in 3% of picks (0.5/20 + 0.5/100), each
    // other one in 0.5%.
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
            // One write in twenty, on average, is a delete.
            const bool erase = std::uniform_int_distribution<int>(0, 19)(random) == 0;
            const std::string from = value(form.saved);
            const std::string to = station + std::to_string(done);
            const int before = dialogs.shown;
            int rc;
            if (erase) {
                rc = GuardedDelete(ctx, H, form.saved);
            } else {
                ctx.set({H, HEL::PROCEDURENAME}, fromUtf8(to));
                rc = GuardedUpdate(ctx, H, form.saved);
            }
            const bool told = dialogs.shown > before;
            if (rc == 0)
                say((told ? "noisy " : erase ? "deleted " + from : "saved " + from + " " + to));
            else
                say(told ? "refused " + dialogs.last : "silent " + from);
            // A refused write is not tried again, but it still counts towards `count`.
            form.open = false;
            ++done;
            if (browser && done % 50 == 0) {
                dialogsListed += browser->listFolder(folder) ? 1 : 0;
                const int before = dialogs.shown;
                browser->viewFolder(folder);
                viewerRefused += dialogs.shown - before;
            }
        }
        // The next form, on a record read now and written a few turns later.
        Context& ctx = *form.ctx;
        char name[16];
        std::snprintf(name, sizeof name, "H%03d", pick());
        ctx.clear(H);
        ctx.set({H, HEL::HELPIDS}, fromUtf8(name));
        ctx.set({H, HEL::PROJECTNAME}, T("Load"));
        // A record not found leaves the form closed: its next turn writes nothing, counts nothing
        // and just picks again.
        form.open = ctx.getByKey(H, HEL::HELPPROJECTKEY) == 0; // gone: a browse would not show it
        form.saved = ctx.rec(H);
    }
    say("dialogs " + std::to_string(dialogsListed) + " viewer-refused " + std::to_string(viewerRefused));
    say("done " + std::to_string(clock.elapsed()));
    // `dialogs` is a local, so the global pointer must be cleared before it goes.
    setDialogs(nullptr);
    return 0;
}

} // namespace qb::peer
