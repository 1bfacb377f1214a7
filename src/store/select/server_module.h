#pragma once
// The database server's engine, a module beside the program (store/server_engine.h), loaded once
// on first need.
#include "store/server_engine.h"

#include <string>

namespace qb {

// The engine; nullptr when it cannot be loaded, serverModuleProblem() then saying why.
const ServerEngine* serverModule();
const std::string& serverModuleProblem();

// A database whose engine could not be loaded: every table refuses to open with `problem`.
std::unique_ptr<Database> unavailableServer(std::string conninfo, std::string problem);

} // namespace qb
