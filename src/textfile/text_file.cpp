#include "textfile/text_file.h"

#include "store/database_files.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qb {

namespace {

void setSystemError(TableError& error, int err, const char* text = nullptr)
{
    error.code = DriverFailure;
    error.text = text ? text : std::strerror(err);
    error.driverCode = std::to_string(err);
}

// A cut must not split a character: step back over continuation bytes (at most three), or for
// UTF-16 over the first half of a surrogate pair.
size_t headLength(const char* p, size_t available, TextEncoding encoding)
{
    size_t k = static_cast<size_t>(TextFile::HeadLimit);
    if (available <= k)
        return available;
    if (encoding == TextEncoding::Utf16LE || encoding == TextEncoding::Utf16BE) {
        const auto* u = reinterpret_cast<const unsigned char*>(p) + k - 2;
        const unsigned high = encoding == TextEncoding::Utf16LE ? u[1] : u[0];
        return (high & 0xFC) == 0xD8 ? k - 2 : k;
    }
    for (int i = 0; i < 3 && k > 0 && (static_cast<unsigned char>(p[k]) & 0xC0) == 0x80; ++i)
        --k;
    return k;
}

bool isUtf16(TextEncoding encoding)
{
    return encoding == TextEncoding::Utf16LE || encoding == TextEncoding::Utf16BE;
}

// Bits of the 64 bytes at `b` that are LF or CR.
[[gnu::always_inline]] inline uint64_t lineEndBits(const char* b)
{
#ifdef __SSE2__
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    auto part = [&](int k) -> uint64_t {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k));
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
    };
    return part(0) | part(1) << 16 | part(2) << 32 | part(3) << 48;
#else
    uint64_t bits = 0;
    for (int i = 0; i < 64; ++i)
        if (b[i] == '\n' || b[i] == '\r')
            bits |= uint64_t(1) << i;
    return bits;
#endif
}

FileStamp stampOf(const struct stat& st)
{
    FileStamp s;
    s.device = static_cast<uint64_t>(st.st_dev);
    s.inode = static_cast<uint64_t>(st.st_ino);
    s.size = static_cast<int64_t>(st.st_size);
    s.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

// Room after the bytes read: a line end waiting for its LF (at most 3 bytes) and the tail of a
// 64-byte look past the last byte.
constexpr size_t BufferRoom = 128;

} // namespace

TextFile::~TextFile()
{
    close();
}

bool TextFile::open(const QString& path, TableError& error)
{
    close();
    error.clear();
    const QByteArray name = QFile::encodeName(path);
    // Opening and closing a database file would drop the engine's locks on it.
    if (isDatabaseFile(name.toStdString())) {
        setSystemError(error, EBUSY, "File belongs to the database in use");
        return false;
    }
    int fd;
    do
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); // a FIFO must not block the open
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT)
            error.set(FileNotFound);
        else
            setSystemError(error, errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        setSystemError(error, errno);
        ::close(fd);
        return false;
    }
    // A directory, pipe or device would fail or never end; only plain files are read.
    if (!S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode))
            setSystemError(error, EISDIR);
        else
            setSystemError(error, EINVAL, "Not a regular file");
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    fd_ = fd;
    path_ = name;
    size_ = static_cast<int64_t>(st.st_size);
    openStamp_ = stampOf(st);
    unsigned char mark[3] = {};
    ssize_t n;
    do
        n = ::pread(fd_, mark, sizeof mark, 0);
    while (n < 0 && errno == EINTR);
    encoding_ = TextEncoding::PerLine;
    mark_ = 0;
    if (n == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF)
        encoding_ = TextEncoding::Utf8, mark_ = 3;
    else if (n >= 2 && mark[0] == 0xFF && mark[1] == 0xFE)
        encoding_ = TextEncoding::Utf16LE, mark_ = 2;
    else if (n >= 2 && mark[0] == 0xFE && mark[1] == 0xFF)
        encoding_ = TextEncoding::Utf16BE, mark_ = 2;
    rewind();
    return true;
}

void TextFile::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    path_.clear();
    size_ = mark_ = 0;
    encoding_ = TextEncoding::PerLine;
    buf_.reset();
    pos_ = end_ = 0;
    readAt_ = position_ = pending_ = 0;
    head_.clear();
    tail_.clear();
    eof_ = failed_ = rewrittenWhileRead_ = false;
}

void TextFile::rewind()
{
    seek(mark_);
}

void TextFile::resumeAt(int64_t offset)
{
    seek(std::max(offset, mark_));
}

void TextFile::seek(int64_t offset)
{
    if (fd_ < 0)
        return;
    // Not cleared: what lies past the bytes read is never looked at.
    if (!buf_)
        buf_ = std::make_unique_for_overwrite<char[]>(ReadBlock + BufferRoom);
    pos_ = end_ = 0;
    maskAt_ = 0;
    mask_ = 0;
    readAt_ = position_ = offset;
    pending_ = 0;
    if (offset == mark_) {
        head_.clear();
        tail_.clear();
    }
    eof_ = failed_ = rewrittenWhileRead_ = false;
}

bool TextFile::fill()
{
    if (eof_)
        return false;
    // The bytes whose line end is not decided yet (a CR, half a UTF-16 unit) go first.
    const size_t keep = end_ - pos_;
    keepTail(pos_);
    if (keep > 0 && pos_ > 0)
        std::memmove(buf_.get(), buf_.get() + pos_, keep);
    pos_ = 0;
    end_ = keep;
    ssize_t n;
    do
        n = ::pread(fd_, buf_.get() + keep, readAt_ == mark_ ? FirstRead : ReadBlock, static_cast<off_t>(readAt_));
    while (n < 0 && errno == EINTR);
    maskAt_ = 0;
    if (n <= 0) {
        eof_ = true;
        failed_ = n < 0;
        mask_ = end_ > 0 ? lineEndBits(buf_.get()) & ((uint64_t(1) << end_) - 1) : 0;
        return false;
    }
    if (readAt_ == mark_ && head_.empty()) {
        // The file's first bytes, its byte-order mark included.
        static const char* const marks[] = {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
        head_.assign(marks[static_cast<int>(encoding_)], static_cast<size_t>(mark_));
        head_.append(buf_.get() + keep, std::min(static_cast<size_t>(n), FingerprintBytes - head_.size()));
    }
    readAt_ += n;
    end_ += static_cast<size_t>(n);
    mask_ = lineEndBits(buf_.get());
    if (end_ < 64)
        mask_ &= (uint64_t(1) << end_) - 1;
    return true;
}

// Keeps the last bytes of buf_[0, upTo), which have been indexed: the end of the indexed part.
void TextFile::keepTail(size_t upTo)
{
    const size_t n = std::min(upTo, FingerprintBytes);
    if (n == FingerprintBytes) {
        tail_.assign(buf_.get() + upTo - n, n);
        return;
    }
    tail_.append(buf_.get() + upTo - n, n);
    if (tail_.size() > FingerprintBytes)
        tail_.erase(0, tail_.size() - FingerprintBytes);
}

// Where the next line end in buf_ begins (end_: none there) and its length, over 16-bit units; 0
// when a CR is the last unit read and the next read decides whether an LF belongs to it. A unit is
// never split, an odd last byte belongs to the last line.
size_t TextFile::lineEnd16(size_t& endLen)
{
    const auto* b = reinterpret_cast<const unsigned char*>(buf_.get());
    const bool le = encoding_ == TextEncoding::Utf16LE;
    auto unit = [&](size_t i) {
        return le ? unsigned(b[i]) | unsigned(b[i + 1]) << 8 : unsigned(b[i]) << 8 | b[i + 1];
    };
    size_t i = pos_;
    for (; i + 1 < end_; i += 2) {
        const unsigned u = unit(i);
        if (u == '\n') {
            endLen = 2;
            return i;
        }
        if (u == '\r') {
            if (i + 3 < end_)
                endLen = unit(i + 2) == '\n' ? 4 : 2;
            else
                endLen = eof_ ? 2 : 0;
            return i;
        }
    }
    endLen = 0;
    return eof_ ? end_ : i;
}

bool TextFile::indexLines(LineIndex& index, int64_t budget)
{
    if (fd_ < 0 || !buf_)
        return false;
    if (index.count() == 0 && pending_ == 0)
        index.setStart(position_);
    const int64_t stop = budget >= INT64_MAX - position_ ? INT64_MAX : position_ + std::max<int64_t>(budget, 1);
    const bool units = isUtf16(encoding_);
    for (;;) {
        if (pos_ == end_) {
            // Before the read that finds the end: the file as it was when nothing more came.
            const FileStamp before = stamp();
            if (!fill() && pos_ == end_) {
                finishIndexing(index, before);
                return false;
            }
        }
        // A line longer than the budget goes by a read at a time.
        if ((units ? indexUnits(index, stop) : indexBytes(index, stop)) || position_ >= stop)
            return true;
    }
}

// The lines within the bytes read, each line end found from the bits of its 64-byte group; true
// when the budget is used up. Leaves pos_ at the first byte not decided yet.
bool TextFile::indexBytes(LineIndex& index, int64_t stop)
{
    const char* b = buf_.get();
    const size_t end = end_;
    size_t pos = pos_;
    size_t at = maskAt_;
    uint64_t mask = pos > at ? (pos - at >= 64 ? 0 : mask_ & (~uint64_t(0) << (pos - at))) : mask_;
    for (;;) {
        while (mask == 0) {
            at += 64;
            if (at >= end) {
                // The rest belongs to the line under way.
                pending_ += static_cast<int64_t>(end - pos);
                position_ += static_cast<int64_t>(end - pos);
                pos_ = end;
                maskAt_ = at;
                mask_ = 0;
                return false;
            }
            mask = lineEndBits(b + at);
            if (end - at < 64)
                mask &= (uint64_t(1) << (end - at)) - 1;
        }
        const size_t k = at + static_cast<size_t>(__builtin_ctzll(mask));
        mask &= mask - 1;
        if (k < pos)
            continue; // the LF of a CRLF already taken
        size_t len = 1;
        if (b[k] == '\r') {
            if (k + 1 < end) {
                len = b[k + 1] == '\n' ? 2 : 1;
            } else if (!eof_) {
                // A CR last: the next read decides whether an LF belongs to it.
                pending_ += static_cast<int64_t>(k - pos);
                position_ += static_cast<int64_t>(k - pos);
                pos_ = k;
                fill();
                return false;
            }
        }
        const auto bytes = static_cast<int64_t>(k + len - pos);
        index.append(pending_ + bytes);
        pending_ = 0;
        position_ += bytes;
        pos = k + len;
        if (position_ >= stop) {
            pos_ = pos;
            maskAt_ = at;
            mask_ = mask;
            return true;
        }
    }
}

bool TextFile::indexUnits(LineIndex& index, int64_t stop)
{
    for (;;) {
        if (pos_ == end_)
            return false;
        size_t endLen = 0;
        const size_t at = lineEnd16(endLen);
        if (endLen == 0) {
            // No line end decided within the bytes read: they belong to the line under way.
            const auto taken = static_cast<int64_t>(at - pos_);
            pending_ += taken;
            position_ += taken;
            pos_ = at;
            fill(); // half a unit, or a CR, waits for the next read
        } else {
            const auto bytes = static_cast<int64_t>(at - pos_ + endLen);
            index.append(pending_ + bytes);
            pending_ = 0;
            position_ += bytes;
            pos_ = at + endLen;
        }
        if (position_ >= stop)
            return true;
        if (eof_ && pos_ == end_)
            return false;
    }
}

void TextFile::finishIndexing(LineIndex& index, const FileStamp& atEnd)
{
    if (pending_ > 0)
        index.append(pending_); // the last line, with no line end
    pending_ = 0;
    keepTail(end_);
    endStamp_ = atEnd;
    // Changed since the open: the first bytes tell an addition at the end from bytes written anew.
    rewrittenWhileRead_ = !failed_ && (atEnd.modified != openStamp_.modified || atEnd.changed != openStamp_.changed) &&
                          bytesAt(0, head_.size()) != head_;
    buf_.reset(); // the lines are read again from the file when shown
}

TextLine TextFile::readLine(const LineSpan& span, std::string& buffer) const
{
    TextLine line;
    line.bytes = span.bytes;
    if (fd_ < 0 || span.bytes <= 0)
        return line;
    const int64_t endMax = isUtf16(encoding_) ? 4 : 2;
    const auto want = static_cast<size_t>(std::min(span.bytes, HeadLimit + endMax));
    buffer.resize(want);
    size_t got = 0;
    while (got < want) {
        const ssize_t n =
            ::pread(fd_, buffer.data() + got, want - got, static_cast<off_t>(span.start) + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    size_t n = got;
    if (got == static_cast<size_t>(span.bytes) || got < want) {
        // The whole line (or what is left of it): without its line end.
        if (isUtf16(encoding_)) {
            const size_t lo = encoding_ == TextEncoding::Utf16LE ? 0 : 1;
            n &= ~size_t(1);
            while (n >= 2 && (buffer[n - 2 + lo] == '\n' || buffer[n - 2 + lo] == '\r') && buffer[n - 1 - lo] == 0)
                n -= 2;
        } else {
            while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r'))
                --n;
        }
    }
    const size_t h = headLength(buffer.data(), n, encoding_);
    line.head = std::string_view(buffer.data(), h);
    line.cut = h < n || got < static_cast<size_t>(span.bytes);
    return line;
}

FileStamp TextFile::stamp() const
{
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return {};
    return stampOf(st);
}

std::string TextFile::bytesAt(int64_t offset, size_t n) const
{
    std::string out(n, '\0');
    size_t got = 0;
    while (fd_ >= 0 && got < n) {
        const ssize_t r = ::pread(fd_, out.data() + got, n - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
}

bool TextFile::endsWithLineEnd(const std::string& tail) const
{
    const size_t n = tail.size();
    switch (encoding_) {
    case TextEncoding::Utf16LE: return n >= 2 && tail[n - 2] == '\n' && tail[n - 1] == 0;
    case TextEncoding::Utf16BE: return n >= 2 && tail[n - 2] == 0 && tail[n - 1] == '\n';
    case TextEncoding::PerLine:
    case TextEncoding::Utf8: break;
    }
    return n >= 1 && tail[n - 1] == '\n';
}

IndexedPart TextFile::indexed() const
{
    IndexedPart part;
    part.stamp = endStamp_;
    part.end = position_;
    part.complete = true;
    part.head = head_;
    part.tail = tail_;
    part.endsWithLineEnd = endsWithLineEnd(part.tail);
    return part;
}

IndexedPart TextFile::describe(int64_t end) const
{
    IndexedPart part;
    part.stamp = stamp();
    part.end = end;
    part.complete = false;
    const size_t n = static_cast<size_t>(std::min<int64_t>(end, FingerprintBytes));
    part.head = bytesAt(0, n);
    part.tail = bytesAt(end - static_cast<int64_t>(n), n);
    part.endsWithLineEnd = endsWithLineEnd(part.tail);
    return part;
}

FileChange TextFile::changeSince(IndexedPart& part) const
{
    if (fd_ < 0)
        return FileChange::None;
    // Another file under the name (saved as a new file and renamed over it): that is the file now.
    struct stat st {};
    if (::stat(path_.constData(), &st) != 0)
        return FileChange::None;
    if (static_cast<uint64_t>(st.st_dev) != part.stamp.device || static_cast<uint64_t>(st.st_ino) != part.stamp.inode)
        return FileChange::Rewritten;
    const FileStamp now = stamp();
    if (now == part.stamp)
        return FileChange::None;
    if (now.size < part.end || bytesAt(0, part.head.size()) != part.head ||
        bytesAt(part.end - static_cast<int64_t>(part.tail.size()), part.tail.size()) != part.tail)
        return FileChange::Rewritten;
    if (!part.complete) {
        // The lines shown are as they were; what came after them the user chose not to read.
        part.stamp = now;
        return FileChange::None;
    }
    // Written anew at the same size, or only touched: read again, to be sure.
    if (now.size == part.end || !part.endsWithLineEnd)
        return FileChange::Rewritten;
    return FileChange::Grew;
}

bool isValidUtf8(std::string_view bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        // Plain ASCII 32 bytes at a time, then 8.
        while (i + 32 <= n) {
            uint64_t w[4];
            std::memcpy(w, s + i, 32);
            if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL)
                break;
            i += 32;
        }
        while (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, s + i, 8);
            if (w & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        char32_t min;
        char32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n)
            return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

namespace {

// Windows-1252 0x80 to 0x9F; 0 where the code page leaves a byte undefined.
constexpr char16_t Cp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                     0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Control characters, undefined bytes and line or paragraph separators would upset a one-line row.
bool shownAsSpace(char32_t c)
{
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

// The next character of well-formed UTF-8; a malformed byte becomes U+FFFD.
char32_t nextUtf8(const unsigned char* s, size_t n, size_t& i)
{
    const unsigned char c = s[i];
    if (c < 0x80) {
        ++i;
        return c;
    }
    size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > n) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    i += len;
    return cp;
}

// Puts one character into a shown line: a tab to the next multiple of 8 columns.
void put(Text& out, char32_t c, size_t width)
{
    if (c == U'\t')
        out.resize(std::min(width, (out.size() / 8 + 1) * 8), U' ');
    else
        out.push_back(shownAsSpace(c) ? U' ' : c);
}

} // namespace

Text decodeTextLine(std::string_view bytes, TextEncoding encoding, int width)
{
    if (encoding == TextEncoding::PerLine)
        return decodeTextLine(bytes, isValidUtf8(bytes), width);
    if (encoding == TextEncoding::Utf8)
        return decodeTextLine(bytes, true, width);
    // UTF-16: a surrogate without its other half becomes U+FFFD.
    const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size() & ~size_t(1);
    const bool le = encoding == TextEncoding::Utf16LE;
    auto unit = [&](size_t i) -> char32_t { return le ? s[i] | s[i + 1] << 8 : s[i] << 8 | s[i + 1]; };
    Text out;
    out.reserve(w);
    for (size_t i = 0; i < n && out.size() < w; i += 2) {
        char32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < n && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        put(out, c, w);
    }
    out.resize(w, U' ');
    return out;
}

Text decodeTextLine(std::string_view bytes, bool utf8, int width)
{
    const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    Text out;
    out.reserve(w);
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n && out.size() < w) {
        char32_t c;
        if (utf8) {
            c = nextUtf8(s, n, i);
        } else {
            const unsigned char b = s[i++];
            c = b >= 0x80 && b < 0xA0 ? Cp1252High[b - 0x80] : b;
        }
        put(out, c, w);
    }
    out.resize(w, U' ');
    return out;
}

} // namespace qb
