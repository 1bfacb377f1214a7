#pragma once
// The five tables, their fields and their nine keys.
#include "store/keyed_table.h"

namespace qb {

enum class TableId { Projects, Ctext, Icons, Procedures, Helpids };
constexpr int TableCount = 5;

const TableDef& tableDef(TableId id);

// Field and key numbers, named as the layouts name them.
namespace PRJ {
enum Field { PROJECTNAME, DICTIONARY };
enum Key { PROJECTKEY };
} // namespace PRJ
namespace TEX {
enum Field { TEXTFILE, PROJECTNAME };
enum Key { TEXTKEY, TEXTPROJECTKEY };
} // namespace TEX
namespace ICO {
enum Field { ICONS, PROJECTNAME };
enum Key { ICONKEY, ICONPROJECTKEY };
} // namespace ICO
namespace PRC {
enum Field { PROCEDURENAME, PROJECTNAME, PROCEDUREDATA };
enum Key { PROCEDUREKEY, PROCEDUREPROJECTKEY };
} // namespace PRC
namespace HEL {
enum Field { HELPIDS, PROJECTNAME, PROCEDURENAME };
enum Key { HELPKEY, HELPPROJECTKEY };
} // namespace HEL

// Tables as a set, a bit each.
using TableSet = unsigned;
constexpr TableSet tableBit(TableId id)
{
    return 1u << static_cast<unsigned>(id);
}
constexpr TableSet EveryTable = (1u << TableCount) - 1;
// The table of a layout name ("helpids"); false when there is none.
bool tableNamed(const std::string& name, TableId& out);

// A field of a table, as the browses and forms name one.
struct FieldRef {
    TableId table;
    int field;
};

inline int fieldWidth(FieldRef f)
{
    return tableDef(f.table).fields[static_cast<size_t>(f.field)].width;
}

// The database file in the working directory.
inline constexpr const char* DatabaseFileName = "tallydb.sqlite";
// The container of the five tables, as a message about the whole database names it.
inline constexpr const char* ContainerName = "tallydb";

} // namespace qb
