#pragma once
// A database whose engine, a module of the program, could not be loaded.
#include "store/keyed_table.h"

#include <memory>
#include <string>

namespace qb {

// Every table of it refuses to open with `problem`; `name` is its file or connection string,
// `shown` how it is named to the user.
std::unique_ptr<Database> unavailableDatabase(std::string name, std::string shown, std::string problem);

} // namespace qb
