/*
 * The engine-independent parts of the table layer: error descriptions, the default refusal of a
 * page copy, and the size and blank state of a record as its definition gives them.
 */
#include "store/keyed_table.h"

#include "store/driver_support.h"

namespace qb {

std::string errorCodeText(int code)
{
    switch (code) {
    case NoError: return "No Error";
    case FileNotFound: return "File Not Found";
    case RecordNotAvailable: return "Record Not Available";
    case DuplicateKey: return "Creates Duplicate Key";
    case KeysMustBeRebuilt: return "Key File Must Be Rebuilt";
    case InvalidFile: return "Invalid File";
    case AlreadyOpen: return "File Already Open";
    case DriverFailure: return "File System Error";
    default: return "Unknown Error";
    }
}

// Stands for engines that do not override it; `progress` is never called and no file is made.
int Database::copyOnline(const std::string&, const std::function<bool(std::int64_t, std::int64_t)>&, TableError& err)
{
    return driver::refuse(err, "this database cannot be copied page for page");
}

// Counts characters of the fields only; the memo's width is left out.
int TableDef::recordLength() const
{
    int n = 0;
    for (const auto& f : fields)
        n += f.width;
    return n;
}

void RecordBuffer::clear(const TableDef& def)
{
    fields.resize(def.fields.size());
    for (size_t i = 0; i < def.fields.size(); ++i)
        fields[i].assign(static_cast<size_t>(def.fields[i].width), U' ');
    // A table without a memo, its memoWidth left at 0, gets an empty one.
    memo.assign(static_cast<size_t>(def.memoWidth), U' ');
}

} // namespace qb
