// A station of the program without windows, in a process of its own.
#include "station_commands.h"

#include "data/context.h"
#include "data/guarded.h"
#include "dialogs/dialogs.h"
#include "store/text_qstring.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace qb::peer {

namespace {

// Messages go to standard output; an end of the program is one of its own.
class PrintingDialogs final : public Dialogs {
public:
    // Takes the default button as the answer, so a question never stops the process. The text
    // stays in the output buffer until the caller's next flush; in edit() that puts it ahead of
    // the "done" or "failed" of the same line.
    int message(const MessageRequest& r) override
    {
        std::printf("message: %s: %s\n", r.title.toUtf8().constData(), r.text.toUtf8().constData());
        return r.defaultButton;
    }
    std::optional<QString> openFile(const QString&, const FileFilters&, const QString&) override
    {
        return std::nullopt;
    }
    // std::exit does not unwind the stack, so the destructors of the caller's local station,
    // context and table use do not run. Exit code 3 differs from the 2 that openTables and edit
    // return for an unknown table.
    [[noreturn]] void halt(const QString& haltText) override
    {
        std::printf("halt: %s\n", haltText.toUtf8().constData());
        std::fflush(stdout);
        std::exit(3);
    }
    void notice(const QString& title, const QString& text) override
    {
        std::printf("notice: %s: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
    }
};

// The names are looked up before the station is made, so an unknown one returns 2 with the
// database untouched.
int openTables(const char* file, int count, char** names)
{
    // --hold=<text>: an upgrade of the layout that tells <text> waits there for a line on standard
    // input (or for the test to kill the process in the middle of the upgrade).
    std::string hold;
    // Only the first argument can be the option; further on it would be looked up as a table name.
    // "--hold=abc" leaves "abc" after its 7 characters are skipped, and "--hold=" leaves an empty
    // text, which holds nowhere.
    if (count > 0 && std::string(names[0]).rfind("--hold=", 0) == 0) {
        hold = names[0] + 7;
        ++names;
        --count;
    }
    std::vector<TableId> tables;
    for (int i = 0; i < count; ++i) {
        TableId id{};
        if (!tableNamed(names[i], id)) {
            std::fprintf(stderr, "open: no table %s\n", names[i]);
            return 2;
        }
        tables.push_back(id);
    }
    PrintingDialogs printing;
    setDialogs(&printing);
    DatabaseOptions options;
    // The callback refers to `hold` itself, so the string has to outlive the station; being
    // declared earlier, it is destroyed later.
    options.layoutProgress = [&hold](const std::string& what) {
        std::printf("upgrading %s\n", what.c_str());
        // Output to a pipe is buffered: without the flush the test would wait for this line while
        // the process waits for the test.
        std::fflush(stdout);
        if (!hold.empty() && what == hold) {
            std::string line;
            std::getline(std::cin, line);
        }
    };
    Station station(locationOf(file, DatabaseFileName), options);
    Context ctx(station);
    std::printf("ready\n");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);
    {
        // "opened" follows only when the constructor returns; a halt ends the process before it.
        // The block releases the tables while the dialogs are still set.
        TableUse use(ctx, tables);
        std::printf("opened\n");
    }
    setDialogs(nullptr);
    return 0;
}

// The record whose first key holds `first` in its first field, read into the buffer.
bool findFirst(Context& ctx, TableId id, const std::string& first)
{
    // Without this, fields left from the record before could become part of the key searched for.
    ctx.clear(id);
    ctx.set({id, 0}, fromUtf8(first));
    return ctx.getByKey(id, 0) == 0;
}

// The result has at least one element, so w[0] exists even for an empty line. Neighbouring tabs
// give empty fields: "a", tab, tab, "b" becomes "a", "", "b".
std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> out(1);
    for (char c : line)
        if (c == '\t')
            out.emplace_back();
        else
            out.back() += c;
    return out;
}

int edit(const char* database, const char* tableName)
{
    TableId id{};
    if (!tableNamed(tableName, id)) {
        std::fprintf(stderr, "edit: no table %s\n", tableName);
        return 2;
    }
    PrintingDialogs printing;
    setDialogs(&printing);
    Station station(locationOf(database, DatabaseFileName));
    Context ctx(station);
    TableUse use(ctx, {id});
    std::printf("ready\n");
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
        const std::vector<std::string> w = splitTabs(line);
        bool ok = false;
        if (w[0] == "add") {
            ctx.clear(id);
            // Word 0 is the command, so word f goes to field f - 1. Words beyond the table's last
            // field are dropped, and fields without a word stay as clear() left them.
            for (size_t f = 1; f < w.size() && f <= ctx.def(id).fields.size(); ++f)
                ctx.set({id, static_cast<int>(f - 1)}, fromUtf8(w[f]));
            ok = ctx.add(id) == 0;
        } else if (w[0] == "change" && w.size() == 4 && findFirst(ctx, id, w[1])) {
            // The copy has to be taken before set() changes the buffer: GuardedUpdate needs the
            // record as it was read beside the changed one.
            const RecordBuffer read = ctx.rec(id);
            ctx.set({id, std::atoi(w[2].c_str())}, fromUtf8(w[3]));
            ok = GuardedUpdate(ctx, id, read) == 0;
        } else if (w[0] == "delete" && w.size() == 2 && findFirst(ctx, id, w[1])) {
            ok = GuardedDelete(ctx, id) == 0;
        }
        // An unknown command, a wrong number of words and a record not found end here too, so each
        // line read gets one answer.
        std::printf(ok ? "done\n" : "failed\n");
        std::fflush(stdout);
    }
    setDialogs(nullptr);
    return 0;
}

// The flush lets a reader at the other end of a pipe see the line at once, and keeps it from being
// lost if the process is killed.
void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Whether a line (or the end) waits on standard input; reads it.
bool toldToStop()
{
    pollfd p{0, POLLIN, 0};
    // A timeout of 0 makes poll return at once, so saving goes on while nothing is there. At the
    // end of input poll reports the descriptor, read returns 0 and the answer is true.
    if (::poll(&p, 1, 0) <= 0)
        return false;
    char c = 0;
    while (::read(0, &c, 1) == 1 && c != '\n') {
    }
    return true;
}

int saveUntilStopped(const char* database, const std::string& station)
{
    PrintingDialogs dialogs;
    setDialogs(&dialogs);
    Station st(locationOf(database, DatabaseFileName));
    Context ctx(st);
    int acked = 0;
    {
        TableUse use(ctx, {TableId::Helpids});
        say("saving");
        for (int n = 0; !toldToStop(); ++n) {
            ctx.clear(TableId::Helpids);
            // The station's name keeps the IDs of stations with different names apart. A refused
            // number is not used again: of 0 to 4 with 2 refused, the last line is "done 4".
            ctx.set({TableId::Helpids, HEL::HELPIDS}, fromUtf8(station + "-" + std::to_string(n)));
            ctx.set({TableId::Helpids, HEL::PROJECTNAME}, T("Load"));
            ctx.set({TableId::Helpids, HEL::PROCEDURENAME}, fromUtf8(station));
            if (ctx.add(TableId::Helpids) == 0) {
                ++acked;
                // Printed only after add() has returned, so a process killed in between leaves a
                // record without its "acked" line.
                say("acked " + std::to_string(n));
            } else {
                say("refused " + std::to_string(n) + " " + ctx.error().text + " (" + ctx.error().driverCode + ")");
            }
            // A person saves now and then: a station saving without a pause would hold the file's
            // write lock nearly all the time, and another's wait for it could run out.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    say("done " + std::to_string(acked));
    setDialogs(nullptr);
    return 0;
}

} // namespace

std::optional<int> runStationCommand(int argc, char** argv, FolderBrowser* browser)
{
    if (argc < 3)
        return std::nullopt;
    const std::string command = argv[1];
    const char* file = argv[2];
    if (command == "load" && (argc == 7 || argc == 8)) {
        const bool browse = argc == 8;
        if (browse && !browser) {
            std::fprintf(stderr, "%s: a load that browses the folder runs in quillbox_peer_desktop\n", argv[0]);
            return 2;
        }
        // Qt allows one application object per process, so one that the caller already made is
        // used.
        std::unique_ptr<QCoreApplication> app;
        if (!QCoreApplication::instance())
            app = std::make_unique<QCoreApplication>(argc, argv);
        // The order differs from the command line: the record count, argv[6], goes last, after the
        // browser.
        return runLoad(file, argv[3], std::atoi(argv[4]), static_cast<unsigned>(std::atoi(argv[5])),
                       browse ? browser : nullptr, std::atoi(argv[6]));
    }
    if (command == "edit" && argc == 4)
        return edit(file, argv[3]);
    if (command == "open" && argc >= 4)
        return openTables(file, argc - 3, argv + 3);
    if (command == "save" && argc == 4)
        return saveUntilStopped(file, argv[3]);
    // A known command with the wrong number of arguments also ends here, so the caller sees it as
    // none of these.
    return std::nullopt;
}

} // namespace qb::peer
