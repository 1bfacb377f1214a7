#pragma once
// The SQLite backend of the keyed-table driver, as the layers above it open it: one database file.
#include "store/keyed_table.h"

#include <memory>
#include <string>

namespace qb {

std::unique_ptr<Database> openSqliteDatabase(const std::string& path, DatabaseOptions options = {});

} // namespace qb
