#include "textfile/text_file.h"

#include "store/database_files.h"

#include <QFile>

#include <cerrno>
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
    size_ = static_cast<int64_t>(st.st_size);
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
    size_ = mark_ = 0;
    encoding_ = TextEncoding::PerLine;
    std::vector<char>().swap(buf_);
    pos_ = end_ = 0;
    position_ = pending_ = 0;
    eof_ = failed_ = false;
}

void TextFile::rewind()
{
    if (fd_ < 0)
        return;
    buf_.resize(ReadBlock);
    pos_ = end_ = 0;
    lfAt_ = crAt_ = Unknown;
    position_ = mark_;
    pending_ = 0;
    // A file that cannot be positioned reads as ended.
    failed_ = eof_ = ::lseek(fd_, mark_, SEEK_SET) != mark_;
}

bool TextFile::fill()
{
    if (eof_)
        return false;
    if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    lfAt_ = crAt_ = Unknown;
    if (end_ == buf_.size())
        return false;
    ssize_t n;
    do
        n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        eof_ = true;
        failed_ = n < 0;
        return false;
    }
    end_ += static_cast<size_t>(n);
    return true;
}

// Where the next line end in buf_ begins (end_: none there) and its length; 0 when a CR is the
// last byte read and the next read decides whether an LF belongs to it.
size_t TextFile::lineEnd(size_t& endLen)
{
    auto find = [this](char c, size_t& cache) {
        if (cache == Unknown || cache < pos_) {
#ifdef __SSE2__
            // Short lines end within 16 bytes: found without a call (a file of line ends only).
            if (end_ - pos_ >= 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf_.data() + pos_));
                const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)));
                if (hits != 0) {
                    cache = pos_ + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
                    return cache;
                }
            }
#endif
            const void* q = std::memchr(buf_.data() + pos_, c, end_ - pos_);
            cache = q ? static_cast<size_t>(static_cast<const char*>(q) - buf_.data()) : end_;
        }
        return cache;
    };
    const size_t lf = find('\n', lfAt_);
    const size_t cr = find('\r', crAt_);
    if (lf < cr) {
        endLen = 1;
        return lf;
    }
    if (cr == end_) {
        endLen = 0;
        return end_;
    }
    if (cr + 1 < end_)
        endLen = buf_[cr + 1] == '\n' ? 2 : 1;
    else
        endLen = eof_ ? 1 : 0;
    return cr;
}

// The same over 16-bit units; a unit is never split, an odd last byte belongs to the last line.
size_t TextFile::lineEnd16(size_t& endLen)
{
    const auto* b = reinterpret_cast<const unsigned char*>(buf_.data());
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
    if (fd_ < 0 || buf_.empty())
        return false;
    if (index.count() == 0 && pending_ == 0)
        index.setStart(position_);
    const int64_t stop = position_ + std::max<int64_t>(budget, 1);
    const bool units = isUtf16(encoding_);
    for (;;) {
        if (pos_ == end_ && !fill()) {
            if (pending_ > 0)
                index.append(pending_); // the last line, with no line end
            pending_ = 0;
            std::vector<char>().swap(buf_); // the lines are read again from the file when shown
            return false;
        }
        size_t endLen = 0;
        const size_t at = units ? lineEnd16(endLen) : lineEnd(endLen);
        if (endLen == 0) {
            // No line end decided within the bytes read: they belong to the line under way.
            const auto taken = static_cast<int64_t>(at - pos_);
            pending_ += taken;
            position_ += taken;
            pos_ = at;
            if (pos_ < end_ || units)
                fill(); // a CR or half a unit waits for the next read
        } else {
            const auto bytes = static_cast<int64_t>(at - pos_ + endLen);
            index.append(pending_ + bytes);
            pending_ = 0;
            position_ += bytes;
            pos_ = at + endLen;
        }
        if (position_ >= stop)
            return true;
    }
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
