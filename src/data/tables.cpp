/*
 * Builds the fixed descriptions of the five tables once, on first use, and hands them out by
 * reference. A TableId picks the slot, and the field numbers in tables.h index the fields of that
 * slot's definition. The keys, fieldWidth and tableNamed all depend on these numbers, so the enums
 * and the lists here must change together.
 */
#include "data/tables.h"

#include <array>

namespace qb {

namespace {

KeyDef single(const char* name, int field)
{
    return KeyDef{name, {field}, false};
}

// Project name then item: one item per project, whatever the case.
KeyDef perProject(const char* name, int project, int item)
{
    return KeyDef{name, {project, item}, true};
}

std::array<TableDef, TableCount> makeDefs()
{
    std::array<TableDef, TableCount> d;
    // Slots are filled by TableId, so these blocks may stand in any order. Inside a block the
    // fields must follow the order of the table's Field enum, because keys and fieldWidth refer to
    // them by position.
    d[static_cast<size_t>(TableId::Projects)] = TableDef{"projects",
                                                         "tallydb\\!projects",
                                                         "Projects",
                                                         {{"PRJ:PROJECTNAME", 20}, {"PRJ:DICTIONARY", 48}},
                                                         "",
                                                         0,
                                                         {single("PRJ:PROJECTKEY", PRJ::PROJECTNAME)}};
    // TEX::PROJECTNAME is 1 and TEX::TEXTFILE is 0, so the second key is built from fields {1, 0}:
    // project first, then text file. FILENOTES stands outside the field list and has no Field
    // number.
    d[static_cast<size_t>(TableId::Ctext)] = TableDef{
        "ctext",
        "tallydb\\!ctext",
        "ctext",
        {{"TEX:TEXTFILE", 48}, {"TEX:PROJECTNAME", 20}},
        "TEX:FILENOTES",
        1000,
        {single("TEX:TEXTKEY", TEX::TEXTFILE), perProject("TEX:TEXTPROJECTKEY", TEX::PROJECTNAME, TEX::TEXTFILE)}};
    d[static_cast<size_t>(TableId::Icons)] =
        TableDef{"icons",
                 "tallydb\\!icons",
                 "icons",
                 {{"ICO:ICONS", 48}, {"ICO:PROJECTNAME", 20}},
                 "",
                 0,
                 {single("ICO:ICONKEY", ICO::ICONS), perProject("ICO:ICONPROJECTKEY", ICO::PROJECTNAME, ICO::ICONS)}};
    d[static_cast<size_t>(TableId::Procedures)] =
        TableDef{"procedures",
                 "tallydb\\!procedures",
                 "Procedures",
                 {{"PRC:PROCEDURENAME", 20}, {"PRC:PROJECTNAME", 20}, {"PRC:PROCEDUREDATA", 48}},
                 "",
                 0,
                 {single("PRC:PROCEDUREKEY", PRC::PROCEDURENAME),
                  perProject("PRC:PROCEDUREPROJECTKEY", PRC::PROJECTNAME, PRC::PROCEDURENAME)}};
    d[static_cast<size_t>(TableId::Helpids)] = TableDef{
        "helpids",
        "tallydb\\!helpids",
        "HelpIds",
        {{"HEL:HELPIDS", 20}, {"HEL:PROJECTNAME", 20}, {"HEL:PROCEDURENAME", 20}},
        "",
        0,
        {single("HEL:HELPKEY", HEL::HELPIDS), perProject("HEL:HELPPROJECTKEY", HEL::PROJECTNAME, HEL::HELPIDS)}};
    return d;
}

} // namespace

const TableDef& tableDef(TableId id)
{
    static const auto defs = makeDefs();
    // There is no range check: the id must be one of the five enumerators.
    return defs[static_cast<size_t>(id)];
}

bool tableNamed(const std::string& name, TableId& out)
{
    // The comparison is exact, so "helpids" is found and "HelpIds" is not. `out` is written on a
    // match and otherwise keeps its old value.
    for (int i = 0; i < TableCount; ++i)
        if (tableDef(static_cast<TableId>(i)).name == name) {
            out = static_cast<TableId>(i);
            return true;
        }
    return false;
}

} // namespace qb
