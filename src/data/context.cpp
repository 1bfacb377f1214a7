#include "data/context.h"

#include "data/change_watcher.h"
#include "dialogs/waiting.h"
#include "messages/messages.h"

#include <QCoreApplication>

#include <utility>

namespace qb {

namespace {

Station* mainOverride = nullptr;
// The path stays relative: the file is the one in the working directory when a table opens.
DatabaseLocation mainLocation = sqliteFile(DatabaseFileName);

} // namespace

Station::Station(DatabaseLocation where, DatabaseOptions options)
    : where_(std::move(where)), inbox_(std::make_unique<QObject>()), db_(openDatabase(where_, options))
{
    db_->setDamageListener([this, inbox = inbox_.get()](const TableError& err) {
        QMetaObject::invokeMethod(
            inbox, [this, err] { reportDamage(QString::fromLatin1(ContainerName), err); }, Qt::QueuedConnection);
    });
    // Made once, here, so that finding a table never touches what the store thread uses; and an
    // upgrade of the database's layout covers the tables it knows of: all of them, from the start.
    for (int i = 0; i < TableCount; ++i)
        tables_[static_cast<size_t>(i)] = &db_->table(tableDef(static_cast<TableId>(i)));
    thread_ = std::make_unique<StoreThread>(*db_, [this] {
        for (KeyedTable* t : tables_)
            if (t->isOpen())
                return true;
        return false;
    });
    db_->setProgress([this](int permille) { thread_->reportProgress(permille); });
}

Station::Station(std::string path, DatabaseOptions options) : Station(sqliteFile(std::move(path)), options) {}

Station::~Station() = default;

TableSet Station::takeChanges()
{
    StoreChanges changes;
    TableError ignored; // a look that fails, or is refused, finds nothing; the next one tries again
    auto look = [&] { db_->pollChanges(changes, ignored); };
    perform(OperationRef(look), WaitWords{}, ignored);
    TableSet out = std::exchange(ownChanges_, 0);
    if (changes.everything)
        out |= EveryTable;
    for (const std::string& name : changes.tables)
        if (TableId id{}; tableNamed(name, id))
            out |= tableBit(id);
    return out;
}

bool Station::busy() const
{
    return operationPending() || storeBusy();
}

ChangeWatcher& Station::watcher()
{
    if (!watcher_)
        watcher_ = std::make_unique<ChangeWatcher>(*this);
    return *watcher_;
}

Station& Station::main()
{
    if (mainOverride)
        return *mainOverride;
    static Station program(mainLocation);
    return program;
}

void Station::setMainLocation(DatabaseLocation where)
{
    mainLocation = std::move(where);
}

void Station::setMain(Station* station)
{
    mainOverride = station;
}

const std::string& Station::path() const
{
    return db_->path();
}

std::string Station::shownName() const
{
    return db_->shownName();
}

bool Station::lockingUnreliable() const
{
    return db_->lockingUnreliable();
}

std::uint64_t Station::requestsSent() const
{
    return db_->requestsSent();
}

int Station::stationGrants(const std::string& role, std::vector<std::string>& out, TableError& err)
{
    return db_->stationGrants(role, out, err);
}

int Station::beginSnapshot(TableError& err)
{
    return db_->beginSnapshot(err);
}

int Station::endSnapshot(TableError& err)
{
    return db_->endSnapshot(err);
}

int& Station::useCount(TableId id)
{
    return useCounts_[static_cast<size_t>(id)];
}

namespace {

// The catalogue's load error for a read that failed, once the event loop gets to it.
void reportReadFailure(const QString& name, const TableError& err)
{
    auto show = [err, name] { ShowStandardMessage(err, MSG_FILE_LOAD_ERROR, name); };
    if (QCoreApplication* app = QCoreApplication::instance())
        later(app, show);
    else
        show();
}

QString declaredName(TableId id)
{
    return QString::fromStdString(tableDef(id).declaredName);
}

} // namespace

void Station::reportDamage(TableId id, const TableError& err)
{
    reportDamage(declaredName(id), err);
}

void Station::reportDamage(const QString& name, const TableError& err)
{
    if (damageReported_)
        return;
    damageReported_ = true;
    reportReadFailure(name, err);
}

void Station::reportUnreachable(TableId id, const TableError& err)
{
    if (unreachableReported_)
        return;
    unreachableReported_ = true;
    reportReadFailure(declaredName(id), err);
}

Context::Context(Station& station) : station_(&station)
{
    for (int i = 0; i < TableCount; ++i)
        slots_[static_cast<size_t>(i)].rec.clear(tableDef(static_cast<TableId>(i)));
}

void Context::set(FieldRef f, const Text& value)
{
    field(f) = fitted(value, fieldWidth(f));
}

void Context::clear(TableId id)
{
    rec(id).clear(def(id));
}

template <class F> int Context::onStore(TableId id, F&& f, const WaitWords& words)
{
    KeyedTable& table = station_->table(id);
    int rc = 0;
    auto op = [&] { rc = f(table); };
    return station_->perform(OperationRef(op), words, error_) ? rc : error_.code;
}

int Context::setStart(TableId id, int key)
{
    return onStore(id, [&](KeyedTable& t) { return t.setStart(cursor(id), key, error_); });
}

int Context::setAtKey(TableId id, int key)
{
    return onStore(id, [&](KeyedTable& t) { return t.setAtKey(cursor(id), key, rec(id), error_); });
}

int Context::setAtPosition(TableId id, int key, const Position& pos)
{
    return onStore(id, [&](KeyedTable& t) { return t.setAtPosition(cursor(id), key, pos, error_); });
}

int Context::next(TableId id)
{
    return step(id, true);
}

int Context::previous(TableId id)
{
    return step(id, false);
}

int Context::step(TableId id, bool forward)
{
    // A record read ahead is handed out here: a page of a list costs one trip to the store thread.
    if (!storeBusy() && station_->table(id).takeFetched(cursor(id), rec(id), forward)) {
        error_.clear();
        return read(id, NoError);
    }
    return read(id, onStore(id, [&](KeyedTable& t) {
                    return forward ? t.next(cursor(id), rec(id), error_) : t.previous(cursor(id), rec(id), error_);
                }));
}

int Context::getByKey(TableId id, int key)
{
    return read(id, onStore(id, [&](KeyedTable& t) { return t.getByKey(cursor(id), key, rec(id), error_); }));
}

int Context::read(TableId id, int rc)
{
    if (rc == NoError)
        station_->readWentThrough();
    else if (error_.fault == Fault::Damaged)
        station_->reportDamage(id, error_);
    else if (error_.fault == Fault::Unreachable)
        station_->reportUnreachable(id, error_);
    return rc;
}

int Context::wrote(TableId id, int rc)
{
    if (rc == NoError)
        station_->wroteHere(id);
    return rc;
}

// Taken from the cursor and the buffer alone: no trip to the store thread.
Position Context::position(TableId id, int key) const
{
    const auto& slot = slots_[idx(id)];
    return station_->table(id).position(slot.cursor, key, slot.rec);
}

int Context::reget(TableId id, const Position& pos)
{
    return onStore(id, [&](KeyedTable& t) { return t.reget(cursor(id), pos, rec(id), error_); });
}

int Context::regetExact(TableId id, const Position& pos)
{
    return onStore(id, [&](KeyedTable& t) { return t.regetExact(cursor(id), pos, rec(id), error_); });
}

void Context::forget(TableId id)
{
    station_->table(id).forget(cursor(id));
}

int Context::add(TableId id)
{
    return wrote(id, onStore(id, [&](KeyedTable& t) { return t.add(cursor(id), rec(id), error_); }));
}

int Context::put(TableId id)
{
    return wrote(id, onStore(id, [&](KeyedTable& t) { return t.put(cursor(id), rec(id), error_); }));
}

int Context::erase(TableId id)
{
    return wrote(id, onStore(id, [&](KeyedTable& t) { return t.erase(cursor(id), error_); }));
}

bool Context::isDuplicate(TableId id, int key)
{
    bool duplicate = false;
    onStore(id, [&](KeyedTable& t) {
        duplicate = t.isDuplicate(cursor(id), key, rec(id), error_);
        return 0;
    });
    return duplicate;
}

int Context::begin(TableId id, int timeoutSeconds)
{
    return onStore(id, [&](KeyedTable& t) { return t.begin(timeoutSeconds, error_); });
}

int Context::commit(TableId id)
{
    return onStore(id, [&](KeyedTable& t) { return t.commit(error_); });
}

int Context::rollback(TableId id)
{
    // Ends a step, also one the user cancelled.
    return onStore(
        id, [&](KeyedTable& t) { return t.rollback(error_); }, WaitWords{{}, {}, false});
}

// The hint lives in the cursor alone.
void Context::option(TableId id, const std::string& text)
{
    station_->table(id).option(cursor(id), text);
}

// ---- use counters ----

void acquireTable(Context& ctx, TableId id)
{
    int& count = ctx.station().useCount(id);
    if (count == 0) {
        Station::Operation opening(ctx.station());
        OpenTable(ctx, id);
    }
    ++count;
}

void releaseTable(Context& ctx, TableId id)
{
    releaseTable(ctx.station(), id);
}

void releaseTable(Station& station, TableId id)
{
    int& count = station.useCount(id);
    if (count <= 0)
        return; // a release without its acquire must not close a table others hold
    if (--count == 0) {
        KeyedTable& table = station.table(id);
        auto close = [&table] { table.close(); };
        // Only a release inside a wait finds the store thread taken; the table then stays open
        // (a later open of it is no error) until the station closes. A close that waits (for the
        // disk) has nothing to cancel.
        TableError ignored;
        station.perform(OperationRef(close), WaitWords{{}, {}, false}, ignored);
    }
}

TableUse::TableUse(Context& ctx, std::initializer_list<TableId> tables) : TableUse(ctx, std::vector<TableId>(tables)) {}

TableUse::TableUse(Context& ctx, std::vector<TableId> tables) : station_(&ctx.station())
{
    tables_.reserve(tables.size());
    try {
        for (TableId id : tables) {
            acquireTable(ctx, id);
            tables_.push_back(id);
        }
    } catch (...) {
        // An open that ends the program part-way must not leave the counters raised.
        for (TableId id : tables_)
            releaseTable(*station_, id);
        throw;
    }
}

TableUse::~TableUse()
{
    for (TableId id : tables_)
        releaseTable(*station_, id);
}

} // namespace qb
