#pragma once
// The line reader for plain-text files: read-only, through a file handle of its own. It indexes
// the lines a step at a time and reads a line's bytes again when it is shown, so that it holds no
// copy of the file. LF, CRLF and CR end a line. Sizes and counts are 64-bit.
#include "store/keyed_table.h"
#include "store/text.h"
#include "textfile/line_index.h"

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// How a file's bytes are characters: a byte-order mark at its start decides; without one, each line
// is UTF-8 when it is well-formed UTF-8 and Windows-1252 otherwise.
enum class TextEncoding { PerLine, Utf8, Utf16LE, Utf16BE };

// The shown part of one line.
struct TextLine {
    std::string_view head; // the start of the line without its end, at most TextFile::HeadLimit bytes
    int64_t bytes = 0;     // bytes of the line in the file, its line end included
    bool cut = false;      // the line went on beyond `head`
};

class TextFile {
public:
    // More than a shown line of 255 characters can need (a character takes at most 4 bytes).
    static constexpr int64_t HeadLimit = 1024;
    static constexpr size_t ReadBlock = size_t(1) << 20; // bytes asked of the system at a time

    TextFile() = default;
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // Opens read-only and reads the byte-order mark. On failure `error` says why: 2 when the file
    // does not exist, else 90 with the system's message and error number. A file of the database in
    // use is refused unopened.
    bool open(const QString& path, TableError& error);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    // The size in bytes, taken when the file was opened.
    int64_t size() const { return size_; }
    TextEncoding encoding() const { return encoding_; }
    // Bytes of the byte-order mark (0 without one); the first line starts after it.
    int64_t markBytes() const { return mark_; }

    // Back to the first line.
    void rewind();
    // Reads on from where the last call stopped and adds every line it finds to `index`, until
    // `budget` bytes have gone by or the file ends; a line longer than that is added by the call
    // that reaches its end. Returns false once the file has ended or a read failed (failed()).
    // Throws std::bad_alloc when the index can take no more lines.
    bool indexLines(LineIndex& index, int64_t budget);
    // Bytes gone by: the byte-order mark, the lines indexed and the part of a line under way.
    int64_t position() const { return position_; }
    bool failed() const { return failed_; }

    // The shown part of a line the index holds, read from the file again (into `buffer`). A file
    // that has shrunk since gives what is left of the line.
    TextLine readLine(const LineSpan& span, std::string& buffer) const;

private:
    bool fill(); // more bytes into buf_ after the unread ones; false when none came
    size_t lineEnd(size_t& endLen);
    size_t lineEnd16(size_t& endLen);
    int fd_ = -1;
    int64_t size_ = 0;
    int64_t mark_ = 0;
    TextEncoding encoding_ = TextEncoding::PerLine;
    std::vector<char> buf_;
    size_t pos_ = 0; // first unread byte in buf_
    size_t end_ = 0; // end of the bytes in buf_
    // Where the next LF and CR lie in buf_ (end_: none), kept between lines so that each byte is
    // searched once.
    static constexpr size_t Unknown = size_t(-1);
    size_t lfAt_ = Unknown;
    size_t crAt_ = Unknown;
    int64_t position_ = 0;
    int64_t pending_ = 0; // bytes of the line under way
    bool eof_ = false;
    bool failed_ = false;
};

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// A line as shown: decoded as UTF-8 or else as Windows-1252, a tab moved on to the next multiple
// of 8 columns, NUL and the other control characters as spaces, cut and space-padded to `width`.
Text decodeTextLine(std::string_view bytes, bool utf8, int width = 255);
// The same in the file's encoding: UTF-16 as marked, or UTF-8 when the line is well-formed UTF-8.
Text decodeTextLine(std::string_view bytes, TextEncoding encoding, int width = 255);

} // namespace qb
