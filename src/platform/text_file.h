#pragma once
// The line reader for plain-text files: read-only, through a file handle of its own, a line at a
// time. LF, CRLF and CR end a line. Sizes and counts are 64-bit, so files over 2 GiB read right.
#include "platform/keyed_table.h"
#include "platform/text.h"

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// One line as read. `head` holds the start of the line without its end; a line longer than
// TextFile::HeadLimit bytes is cut there (at a character boundary), which is still more than a
// shown line of 255 characters can need (a character takes at most 4 bytes).
struct TextLine {
    std::string_view head; // valid until the next read
    int64_t bytes = 0;     // bytes of the line in the file, its line end included
    bool cut = false;      // the line went on beyond `head`
    bool ascii = false;    // `head` holds no byte above 0x7F
};

class TextFile {
public:
    static constexpr int64_t HeadLimit = 1024;
    static constexpr size_t ReadBlock = size_t(1) << 20; // bytes asked of the system at a time

    TextFile() = default;
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // Opens read-only. On failure `error` says why: 2 when the file does not exist, else 90 with
    // the system's message and error number. A file of the database in use is refused unopened.
    bool open(const QString& path, TableError& error);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    // The size in bytes, taken when the file was opened.
    int64_t size() const { return size_; }
    // Back to the start of the file.
    void rewind();
    // The next line; false at the end of the file or when a read fails (failed() tells which).
    // A line that runs on for more than `budget` bytes is read over several calls: a call that
    // has let go of that many bytes of it returns false with pending() set, the next goes on.
    bool readLine(TextLine& line, int64_t budget = INT64_MAX);
    bool failed() const { return failed_; }
    bool pending() const { return pending_; }
    // Bytes of the pending line read so far.
    int64_t pendingBytes() const { return pending_ ? dropped_ : 0; }

private:
    bool fill(); // more bytes into buf_ after the unread ones; false when none came
    size_t find(char c, size_t& cache) const;
    size_t findHigh();
    void keepHead(size_t len);                               // the head of a line longer than the buffer
    void deliver(TextLine& line, size_t len, size_t endLen); // the line at pos_, then past it
    int fd_ = -1;
    int64_t size_ = 0;
    std::vector<char> buf_;
    size_t pos_ = 0; // first unread byte in buf_
    size_t end_ = 0; // end of the bytes in buf_
    // Where the next LF and CR lie in buf_ (end_: none), kept between lines so that each byte is
    // searched once.
    static constexpr size_t Unknown = size_t(-1);
    size_t lfAt_ = Unknown;
    size_t crAt_ = Unknown;
    size_t hiAt_ = Unknown; // the next byte above 0x7F
    int64_t dropped_ = 0;   // bytes of a very long line already let go
    bool longLine_ = false;
    bool pending_ = false;
    bool eof_ = false;
    bool failed_ = false;
    std::string cutHead_;
};

// The index of the first byte above 0x7F, or the size when there is none.
size_t firstNonAscii(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// A line as shown: decoded as UTF-8 or else as Windows-1252, a tab moved on to the next multiple
// of 8 columns, NUL and the other control characters as spaces, cut and space-padded to `width`.
Text decodeTextLine(std::string_view bytes, bool utf8, int width = 255);

} // namespace qb
