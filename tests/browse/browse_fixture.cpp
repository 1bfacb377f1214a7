#include "browse_fixture.h"
#include "store/text_qstring.h"

#include <QTest>

#include <algorithm>

using namespace qb;

namespace browsetest {

Db::Db()
{
    station_ = std::make_unique<Station>(path().toStdString());
    Station::setMain(station_.get());
    writer_ = std::make_unique<Context>(*station_);
    hold_ = std::make_unique<TableUse>(*writer_, std::initializer_list<TableId>{TableId::Projects, TableId::Helpids});
}

Db::~Db()
{
    // Undone in the reverse order of making, since the hold was made from the writer and the
    // writer from the station. The station goes with the members after this, and the directory,
    // declared first, goes last.
    hold_.reset();
    writer_.reset();
    Station::setMain(nullptr);
}

void Db::addProject(const QString& name)
{
    writer_->clear(TableId::Projects);
    writer_->set({TableId::Projects, PRJ::PROJECTNAME}, fromQString(name));
    // A failed QCOMPARE marks the test as failed but returns from this helper only; the calling
    // test runs on.
    QCOMPARE(writer_->add(TableId::Projects), 0);
}

void Db::addHelpId(const QString& project, const QString& id, const QString& procedure)
{
    writer_->clear(TableId::Helpids);
    writer_->set({TableId::Helpids, HEL::PROJECTNAME}, fromQString(project));
    writer_->set({TableId::Helpids, HEL::HELPIDS}, fromQString(id));
    writer_->set({TableId::Helpids, HEL::PROCEDURENAME}, fromQString(procedure));
    QCOMPARE(writer_->add(TableId::Helpids), 0);
}

bool Db::removeHelpId(const QString& project, const QString& id)
{
    writer_->clear(TableId::Helpids);
    writer_->set({TableId::Helpids, HEL::PROJECTNAME}, fromQString(project));
    writer_->set({TableId::Helpids, HEL::HELPIDS}, fromQString(id));
    // The erase is tried only once the key has been found, so false means either no such record or
    // a failed erase.
    return writer_->getByKey(TableId::Helpids, HEL::HELPPROJECTKEY) == 0 && writer_->erase(TableId::Helpids) == 0;
}

bool Db::renameHelpId(const QString& project, const QString& id, const QString& to)
{
    writer_->clear(TableId::Helpids);
    writer_->set({TableId::Helpids, HEL::PROJECTNAME}, fromQString(project));
    writer_->set({TableId::Helpids, HEL::HELPIDS}, fromQString(id));
    if (writer_->getByKey(TableId::Helpids, HEL::HELPPROJECTKEY) != 0)
        return false;
    // The new values go in after the lookup, because the same fields held the key to look for.
    // Renaming H01 to H05 also sets the procedure to "Proc H05".
    writer_->set({TableId::Helpids, HEL::HELPIDS}, fromQString(to));
    writer_->set({TableId::Helpids, HEL::PROCEDURENAME}, fromQString(QStringLiteral("Proc ") + to));
    return writer_->put(TableId::Helpids) == 0;
}

bool Db::removeProject(const QString& name)
{
    writer_->clear(TableId::Projects);
    writer_->set({TableId::Projects, PRJ::PROJECTNAME}, fromQString(name));
    return writer_->getByKey(TableId::Projects, PRJ::PROJECTKEY) == 0 && writer_->erase(TableId::Projects) == 0;
}

QStringList Db::helpIds(const QString& project)
{
    QStringList out;
    // Goes through the whole table in key order and picks out the project's records, ignoring case
    // in the name.
    writer_->setStart(TableId::Helpids, HEL::HELPPROJECTKEY);
    while (writer_->next(TableId::Helpids) == 0)
        if (trimmedQ(writer_->field(TableId::Helpids, HEL::PROJECTNAME)).compare(project, Qt::CaseInsensitive) == 0)
            out << trimmedQ(writer_->field(TableId::Helpids, HEL::HELPIDS));
    return out;
}

int FakeList::highlighted() const
{
    // The empty case must come first: clamp is undefined when its upper bound is below its lower.
    // With 5 rows, a highlight of 9 reads as 5 and one of 0 as 1.
    if (shown_.empty())
        return 0;
    return std::clamp(highlight_, 1, static_cast<int>(shown_.size()));
}

void FakeList::setWaitCursor(bool on)
{
    if (on) {
        // Counted before the callback, which therefore already sees the cursor as on.
        ++waitDepth_;
        if (onWait)
            onWait();
    } else if (--waitDepth_ < 0) {
        // An off without an on stays recorded although the depth returns to 0, so a later matched
        // pair cannot hide it.
        waitUnderflow_ = true;
        waitDepth_ = 0;
    }
}

QStringList FakeList::column(int c) const
{
    QStringList out;
    // A row too short for the column gives an empty string, which keeps positions in the result
    // equal to row positions.
    for (const auto& row : shown_)
        out << (static_cast<size_t>(c) < row.size() ? trimmedQ(row[static_cast<size_t>(c)]) : QString());
    return out;
}

ListParams projectParams(ThumbMode thumb)
{
    ListParams p;
    p.control = 1;
    p.table = TableId::Projects;
    p.key = PRJ::PROJECTKEY;
    p.rowFields = {{TableId::Projects, PRJ::PROJECTNAME}};
    p.shownFields = 1;
    p.locateField = {TableId::Projects, PRJ::PROJECTNAME};
    p.thumb = thumb;
    p.dependents = {11, 12};
    return p;
}

ListParams helpIdParams(ThumbMode thumb)
{
    ListParams p;
    p.control = 3;
    p.table = TableId::Helpids;
    p.key = HEL::HELPPROJECTKEY;
    p.rowFields = {
        {TableId::Helpids, HEL::HELPIDS}, {TableId::Helpids, HEL::PROCEDURENAME}, {TableId::Helpids, HEL::PROJECTNAME}};
    // The project name, which is also the range field, stands third in rowFields, past the two
    // counted here.
    p.shownFields = 2;
    p.rangeField = FieldRef{TableId::Helpids, HEL::PROJECTNAME};
    p.locateField = {TableId::Helpids, HEL::HELPIDS};
    p.thumb = thumb;
    p.dependents = {5, 6};
    return p;
}

QStringList numbered(const QString& prefix, int count)
{
    QStringList out;
    // Padded to two digits, so text order follows number order up to 99; 100 would give three
    // digits. A count of 0 gives an empty list.
    for (int i = 1; i <= count; ++i)
        out << prefix + QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
    return out;
}

} // namespace browsetest
