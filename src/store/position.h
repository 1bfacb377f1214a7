#pragma once
// Key values and stored positions as every driver keeps them, so that both engines sort, seek and
// position alike: a key field folded to upper case and stored as UTF-8 without its trailing
// padding, compared byte by byte; a position the key it was taken in, the record's identity and
// its folded key values.
#include "store/keyed_table.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
// Writes a position into `out` value by value, as encodePosition does, without gathering the
// values first; the string's room is reused.
class PositionWriter {
public:
    PositionWriter(std::string& out, int key, std::int64_t id);
    void value(std::string_view v);
    // The key value of a field, folded as keyText folds it, written straight out.
    void keyValue(const Text& field);

private:
    void number(std::int64_t n);
    std::string& out_;
};
// Nothing for a blank or malformed position; trailing padding is ignored.
std::optional<PositionParts> decodePosition(const Position& pos);
// The same into `out`, its room reused: false for a blank or malformed position (`out` then holds
// nothing of use).
bool decodePosition(const Position& pos, PositionParts& out);
bool isBlankPosition(const Position& pos);
// Two positions of one key in key order: negative, 0 or positive. Positions that cannot be read
// compare equal.
int comparePositions(const Position& a, const Position& b);

} // namespace qb
