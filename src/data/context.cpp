#include "data/context.h"

#include "data/change_watcher.h"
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
    // An upgrade of the database's layout covers the tables it knows of: all of them, from the start.
    for (int i = 0; i < TableCount; ++i)
        db_->table(tableDef(static_cast<TableId>(i)));
}

Station::Station(std::string path, DatabaseOptions options) : Station(sqliteFile(std::move(path)), options) {}

Station::~Station() = default;

TableSet Station::takeChanges()
{
    StoreChanges changes;
    TableError ignored; // a look that fails finds nothing; the next one tries again
    db_->pollChanges(changes, ignored);
    TableSet out = std::exchange(ownChanges_, 0);
    if (changes.everything)
        out |= EveryTable;
    for (const std::string& name : changes.tables)
        if (TableId id{}; tableNamed(name, id))
            out |= tableBit(id);
    return out;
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

KeyedTable& Station::table(TableId id)
{
    // Every table operation asks for its table; the database gives the same one each time.
    KeyedTable*& t = tables_[static_cast<size_t>(id)];
    if (!t)
        t = &db_->table(tableDef(id));
    return *t;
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
        QMetaObject::invokeMethod(app, show, Qt::QueuedConnection);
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

int Context::setStart(TableId id, int key)
{
    return station_->table(id).setStart(cursor(id), key, error_);
}

int Context::setAtKey(TableId id, int key)
{
    return station_->table(id).setAtKey(cursor(id), key, rec(id), error_);
}

int Context::setAtPosition(TableId id, int key, const Position& pos)
{
    return station_->table(id).setAtPosition(cursor(id), key, pos, error_);
}

int Context::next(TableId id)
{
    return read(id, station_->table(id).next(cursor(id), rec(id), error_));
}

int Context::previous(TableId id)
{
    return read(id, station_->table(id).previous(cursor(id), rec(id), error_));
}

int Context::getByKey(TableId id, int key)
{
    return read(id, station_->table(id).getByKey(cursor(id), key, rec(id), error_));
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

Position Context::position(TableId id, int key) const
{
    const auto& slot = slots_[idx(id)];
    return station_->table(id).position(slot.cursor, key, slot.rec);
}

int Context::reget(TableId id, const Position& pos)
{
    return station_->table(id).reget(cursor(id), pos, rec(id), error_);
}

int Context::regetExact(TableId id, const Position& pos)
{
    return station_->table(id).regetExact(cursor(id), pos, rec(id), error_);
}

void Context::forget(TableId id)
{
    station_->table(id).forget(cursor(id));
}

int Context::add(TableId id)
{
    return wrote(id, station_->table(id).add(cursor(id), rec(id), error_));
}

int Context::put(TableId id)
{
    return wrote(id, station_->table(id).put(cursor(id), rec(id), error_));
}

int Context::erase(TableId id)
{
    return wrote(id, station_->table(id).erase(cursor(id), error_));
}

bool Context::isDuplicate(TableId id, int key)
{
    return station_->table(id).isDuplicate(cursor(id), key, rec(id), error_);
}

int Context::begin(TableId id, int timeoutSeconds)
{
    return station_->table(id).begin(timeoutSeconds, error_);
}

int Context::commit(TableId id)
{
    return station_->table(id).commit(error_);
}

int Context::rollback(TableId id)
{
    return station_->table(id).rollback(error_);
}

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
    if (--count == 0)
        station.table(id).close();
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
