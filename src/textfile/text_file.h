#pragma once
// The line reader for plain-text files: read-only, through a file handle of its own. It indexes
// the lines a step at a time and reads a line's bytes again when it is shown, so that it holds no
// copy of the file. LF, CRLF and CR end a line. Sizes and counts are 64-bit.
//
// One thread may index (indexLines) while others read lines already indexed (readLine) and look at
// the file (stamp, changeSince): those read only what open() set and use positioned reads.
#include "store/keyed_table.h"
#include "store/text.h"
#include "textfile/line_index.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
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

// What the system says of an open file: another program's write changes the size or the times.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified = 0; // nanoseconds
    int64_t changed = 0;  // nanoseconds: the inode's last change (a truncation, a write)
    bool operator==(const FileStamp&) const = default;
};

// The part of a file whose lines were indexed, so that a later look can tell whether the lines still
// are what the file holds there.
struct IndexedPart {
    FileStamp stamp;
    int64_t end = 0;              // bytes from the file's start
    bool complete = false;        // the indexing reached the file's end
    bool endsWithLineEnd = false; // its last line ends in LF: bytes added later start new lines
    std::string head, tail;       // its first and last bytes, up to TextFile::FingerprintBytes each
};

enum class FileChange {
    None,      // the indexed lines are what the file holds
    Grew,      // the same lines, and more after them
    Rewritten, // the bytes are others (rewritten in place, cut short) or another file has the name
};

class TextFile {
public:
    // More than a shown line of 255 characters can need (a character takes at most 4 bytes).
    static constexpr int64_t HeadLimit = 1024;
    // Bytes asked of the system at a time: they stay in the processor's cache while they are searched.
    static constexpr size_t ReadBlock = size_t(256) << 10;
    // The first read is smaller: the first lines are indexed, and shown, at once.
    static constexpr size_t FirstRead = size_t(32) << 10;
    static constexpr size_t FingerprintBytes = 4096;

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
    // The name it was opened by, as the system has it.
    const QByteArray& path() const { return path_; }
    // The size in bytes, taken when the file was opened.
    int64_t size() const { return size_; }
    TextEncoding encoding() const { return encoding_; }
    // Bytes of the byte-order mark (0 without one); the first line starts after it.
    int64_t markBytes() const { return mark_; }

    // Back to the first line.
    void rewind();
    // On from `offset`, where a line starts (the end of the lines indexed when the file grew).
    void resumeAt(int64_t offset);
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

    // The file as the system sees it now.
    FileStamp stamp() const;
    // Once indexLines has found the end: what was indexed, as it was read.
    IndexedPart indexed() const;
    // Whether the bytes read were written anew while they were read (not only added to): the lines
    // indexed may mix old and new. Known once indexLines has found the end.
    bool rewrittenWhileRead() const { return rewrittenWhileRead_; }
    // The part of the file up to `end` as it is now (lines indexed by a load that was stopped).
    IndexedPart describe(int64_t end) const;
    // Whether the file still holds what `part` describes, told by its stamp and its first and last
    // bytes (a file only added to keeps both). A file written to at the same size counts as written
    // anew. A name that no longer names any file changes nothing: the handle still reads the
    // lines shown.
    FileChange changeSince(IndexedPart& part) const;

private:
    bool fill(); // the next bytes into buf_ after the undecided ones; false when none came
    void keepTail(size_t upTo);
    void finishIndexing(LineIndex& index, const FileStamp& atEnd);
    bool indexBytes(LineIndex& index, int64_t stop);
    bool indexUnits(LineIndex& index, int64_t stop);
    size_t lineEnd16(size_t& endLen);
    void seek(int64_t offset);
    std::string bytesAt(int64_t offset, size_t n) const;
    bool endsWithLineEnd(const std::string& tail) const;

    int fd_ = -1;
    QByteArray path_; // for telling whether the name still names this file
    int64_t size_ = 0;
    int64_t mark_ = 0;
    TextEncoding encoding_ = TextEncoding::PerLine;
    std::unique_ptr<char[]> buf_;
    size_t pos_ = 0;     // first unread byte in buf_
    size_t end_ = 0;     // end of the bytes in buf_
    int64_t readAt_ = 0; // the file offset of the next read
    // The line ends (LF or CR) in the 64 bytes of buf_ from maskAt_ that lie at or after pos_, a
    // bit each: every byte is looked at once, many at a time.
    size_t maskAt_ = 0;
    uint64_t mask_ = 0;
    int64_t position_ = 0;
    int64_t pending_ = 0; // bytes of the line under way
    bool eof_ = false;
    bool failed_ = false;
    // For telling later whether the lines indexed are still what the file holds.
    FileStamp openStamp_;
    FileStamp endStamp_;
    std::string head_; // the file's first bytes, as read
    std::string tail_; // the last bytes indexed
    bool rewrittenWhileRead_ = false;
};

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// A line as shown: decoded as UTF-8 or else as Windows-1252, a tab moved on to the next multiple
// of 8 columns, NUL and the other control characters as spaces, cut and space-padded to `width`.
Text decodeTextLine(std::string_view bytes, bool utf8, int width = 255);
// The same in the file's encoding: UTF-16 as marked, or UTF-8 when the line is well-formed UTF-8.
Text decodeTextLine(std::string_view bytes, TextEncoding encoding, int width = 255);

} // namespace qb
