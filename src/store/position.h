#pragma once
// Key values and stored positions as every driver keeps them, so that both engines sort, seek and
// position alike: a key field folded to upper case and stored as UTF-8 without its trailing
// padding, compared byte by byte; a position the key it was taken in, the record's identity and
// its folded key values.
#include "store/keyed_table.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qb {

// A key field as stored and compared: upper-cased, trailing spaces (and the nulls of a lowest
// range value) removed, UTF-8.
std::string keyText(const Text& field);

struct PositionParts {
    int key = 0;
    std::int64_t id = 0;
    std::vector<std::string> values;
};
std::string encodePosition(const PositionParts& p);
// Nothing for a blank or malformed position; trailing padding is ignored.
std::optional<PositionParts> decodePosition(const Position& pos);
bool isBlankPosition(const Position& pos);

} // namespace qb
