#include "store/select/server_module.h"

#include "store/cursor_table.h"
#include "store/driver_support.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>

namespace qb {

namespace {

// The module of this build, by a path no input can change: the one built with a program that runs
// in the build tree; else the one installed beside the program. Empty when the program cannot tell
// where it is.
std::string modulePath()
{
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !program.is_absolute())
        return {};
    if (program.string().starts_with(QUILLBOX_BUILD_TREE "/"))
        return QUILLBOX_SERVER_MODULE_BUILT;
    return (program.parent_path() / QUILLBOX_SERVER_MODULE_FROM_BIN).lexically_normal().string();
}

struct Loaded {
    const ServerEngine* engine = nullptr;
    std::string problem;
};

Loaded load()
{
    Loaded out;
    const std::string path = modulePath();
    if (path.empty()) {
        out.problem = "the PostgreSQL engine cannot be found: the program cannot tell where it is installed";
        return out;
    }
    // Loaded for good: the databases it opens live until the program ends.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        out.problem = "the PostgreSQL engine cannot be loaded: ";
        out.problem += why ? why : path.c_str();
        return out;
    }
    const auto entry = reinterpret_cast<ServerEngineEntryFunction>(dlsym(module, ServerEngineEntry));
    const ServerEngine* engine = entry ? entry() : nullptr;
    if (!engine || engine->version != ServerEngineVersion || engine->layout != serverEngineLayout()) {
        out.problem = path;
        out.problem += " is not the PostgreSQL engine of this build of the program";
        return out;
    }
    out.engine = engine;
    return out;
}

const Loaded& loaded()
{
    static const Loaded once = load();
    return once;
}

// A table of a server whose engine is missing: it never opens, so nothing else of it is reached.
class UnavailableTable final : public CursorTable {
public:
    UnavailableTable(const TableDef& def, const std::string& problem) : CursorTable(def), problem_(problem) {}

protected:
    int openTable(TableError& err) override { return refused(err); }
    int createTable(TableError& err) override { return refused(err); }
    int rebuildTable(TableError& err) override { return refused(err); }
    void closeTable() override {}
    int readPage(const PageRequest&, std::vector<Cursor::Ahead>&, std::size_t& n, TableError& err) override
    {
        n = 0;
        return refused(err);
    }
    int readRecord(std::int64_t, int, bool, Cursor::Ahead&, bool& found, TableError& err) override
    {
        found = false;
        return refused(err);
    }
    int holdsOther(int, const std::vector<std::string>&, std::int64_t, bool& found, TableError& err) override
    {
        found = false;
        return refused(err);
    }
    int insertRecord(const RecordBuffer&, std::int64_t&, TableError& err) override { return refused(err); }
    int updateRecord(std::int64_t, const RecordBuffer&, TableError& err) override { return refused(err); }
    int deleteRecord(std::int64_t, TableError& err) override { return refused(err); }
    int beginWrite(int, TableError& err) override { return refused(err); }
    int commitWrite(TableError& err) override { return refused(err); }
    int rollbackWrite(TableError& err) override { return refused(err); }
    bool inTransaction() const override { return false; }
    std::uint64_t writeStamp() const override { return 0; }

private:
    int refused(TableError& err) const { return driver::refuse(err, problem_); }
    const std::string& problem_;
};

class UnavailableServer final : public Database {
public:
    UnavailableServer(std::string conninfo, std::string problem)
        : conninfo_(std::move(conninfo)), problem_(std::move(problem))
    {
    }
    const std::string& path() const override { return conninfo_; }
    // Without the engine the string cannot be read, and it may hold a password.
    std::string shownName() const override { return "(a PostgreSQL server)"; }
    KeyedTable& table(const TableDef& def) override
    {
        auto& t = tables_[def.name];
        if (!t)
            t = std::make_unique<UnavailableTable>(def, problem_);
        return *t;
    }
    int beginSnapshot(TableError& err) override { return driver::refuse(err, problem_); }
    int endSnapshot(TableError& err) override { return driver::refuse(err, problem_); }

private:
    std::string conninfo_;
    std::string problem_;
    std::map<std::string, std::unique_ptr<UnavailableTable>> tables_;
};

} // namespace

const ServerEngine* serverModule()
{
    return loaded().engine;
}

const std::string& serverModuleProblem()
{
    return loaded().problem;
}

std::unique_ptr<Database> unavailableServer(std::string conninfo, std::string problem)
{
    return std::make_unique<UnavailableServer>(std::move(conninfo), std::move(problem));
}

} // namespace qb
