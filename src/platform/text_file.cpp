/*
 * Reads plain files line by line through a block buffer and turns raw bytes into fixed-width text.
 * After open has checked the file and reset the state, readLine looks for the nearest LF or CR,
 * calls fill when it needs more bytes and hands the line out through deliver. pos_ and end_ bound
 * the unread bytes, and the cached search positions index the same buffer, so moving bytes must
 * reset them. A line bigger than the buffer keeps just its head while the rest is counted and
 * dropped. The free functions work on bare byte ranges and hold no state.
 */
#include "platform/text_file.h"

#include "platform/database_files.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

// Reports errno-style failures as DriverFailure with the number kept in driverCode. Pass text
// where the system's wording for err would not tell the real reason.
void setSystemError(TableError& error, int err, const char* text = nullptr)
{
    error.code = DriverFailure;
    error.text = text ? text : std::strerror(err);
    error.driverCode = std::to_string(err);
}

// A cut must not split a character: step back over continuation bytes (at most three).
size_t headLength(const char* p, size_t available)
{
    size_t k = static_cast<size_t>(TextFile::HeadLimit);
    if (available <= k)
        return available;
    // p[k] is the first byte left out, readable because available is greater than k. With a
    // three-byte character at 1022 to 1024, k steps from 1024 back to 1022 and the whole character
    // is left out.
    for (int i = 0; i < 3 && k > 0 && (static_cast<unsigned char>(p[k]) & 0xC0) == 0x80; ++i)
        --k;
    return k;
}

} // namespace

TextFile::~TextFile()
{
    close();
}

// A file already open is closed first, and the new descriptor is stored only after the checks have
// passed, so a failed open leaves the object closed.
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
    // buf_.size() serves as the capacity in fill and readLine, so it must stay fixed while the
    // file is open.
    buf_.resize(ReadBlock);
    pos_ = end_ = 0;
    lfAt_ = crAt_ = hiAt_ = Unknown;
    eof_ = failed_ = pending_ = false;
    return true;
}

void TextFile::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    size_ = 0;
    std::vector<char>().swap(buf_);
    pos_ = end_ = 0;
    eof_ = failed_ = pending_ = false;
    cutHead_.clear();
}

void TextFile::rewind()
{
    if (fd_ < 0)
        return;
    pos_ = end_ = 0;
    lfAt_ = crAt_ = hiAt_ = Unknown;
    pending_ = false;
    // A file that cannot be positioned reads as ended.
    failed_ = eof_ = ::lseek(fd_, 0, SEEK_SET) != 0;
}

bool TextFile::fill()
{
    if (eof_)
        return false;
    // Unread bytes move to the front to make room, which invalidates a head that points into buf_
    // as well as the cached positions.
    if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    lfAt_ = crAt_ = hiAt_ = Unknown;
    if (end_ == buf_.size())
        return false;
    ssize_t n;
    do
        n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    while (n < 0 && errno == EINTR);
    // A failed read also sets eof_, so readLine still delivers the bytes it has and returns false
    // afterwards.
    if (n <= 0) {
        eof_ = true;
        failed_ = n < 0;
        return false;
    }
    end_ += static_cast<size_t>(n);
    return true;
}

// A cached value of end_ means none in the buffer and stays good until fill resets it. In a block
// with LF ends alone, the CR search thus runs once, not once a line.
size_t TextFile::find(char c, size_t& cache) const
{
    if (cache == Unknown || cache < pos_) {
        const void* q = std::memchr(buf_.data() + pos_, c, end_ - pos_);
        cache = q ? static_cast<size_t>(static_cast<const char*>(q) - buf_.data()) : end_;
    }
    return cache;
}

size_t TextFile::findHigh()
{
    if (hiAt_ == Unknown || hiAt_ < pos_)
        hiAt_ = pos_ + firstNonAscii(std::string_view(buf_.data() + pos_, end_ - pos_));
    return hiAt_;
}

// Acts on the first piece of a long line; later pieces come from its middle. The head is copied
// because its bytes in buf_ are about to be overwritten.
void TextFile::keepHead(size_t len)
{
    if (longLine_)
        return;
    cutHead_.assign(buf_.data() + pos_, headLength(buf_.data() + pos_, len));
    longLine_ = true;
}

// Outside the long-line case head points straight into buf_. ascii compares the next high byte
// with the end of the head, so bytes beyond the cut do not count.
void TextFile::deliver(TextLine& line, size_t len, size_t endLen)
{
    if (longLine_) {
        line.head = cutHead_;
        line.cut = true;
        line.ascii = firstNonAscii(cutHead_) == cutHead_.size();
    } else {
        const size_t h = headLength(buf_.data() + pos_, len);
        line.head = std::string_view(buf_.data() + pos_, h);
        line.cut = h < len;
        line.ascii = findHigh() >= pos_ + h;
    }
    line.bytes = dropped_ + static_cast<int64_t>(len + endLen);
    pos_ += len + endLen;
}

bool TextFile::readLine(TextLine& line, int64_t budget)
{
    if (fd_ < 0)
        return false;
    if (!pending_) {
        dropped_ = 0;
        longLine_ = false;
    }
    pending_ = false;
    const int64_t droppedBefore = dropped_;
    for (;;) {
        const size_t lf = find('\n', lfAt_);
        const size_t cr = find('\r', crAt_);
        const size_t at = lf < cr ? lf : cr;
        if (at < end_) {
            size_t endLen = 1;
            if (at == cr) {
                if (at + 1 == end_ && !eof_) {
                    // A CR last in the buffer: a CRLF may be split across the read.
                    if (pos_ == 0 && end_ == buf_.size()) {
                        // Everything before the CR is dropped so that fill has room. With the CR
                        // at 1048575, dropped_ becomes 1048575, and a following LF brings the line
                        // to 1048577 bytes.
                        keepHead(at);
                        dropped_ += static_cast<int64_t>(at);
                        pos_ = at;
                    }
                    fill();
                    continue;
                }
                if (at + 1 < end_ && buf_[at + 1] == '\n')
                    endLen = 2;
            }
            deliver(line, at - pos_, endLen);
            return true;
        }
        if (eof_) {
            // A file ending in a line end gives no extra empty line, but a long line whose last
            // block was just dropped must still be delivered.
            if (end_ == pos_ && !longLine_)
                return false;
            deliver(line, end_ - pos_, 0);
            return true;
        }
        if (pos_ == 0 && end_ == buf_.size()) {
            // The line fills the whole buffer: keep its head and let the rest go.
            keepHead(end_);
            dropped_ += static_cast<int64_t>(end_);
            pos_ = end_;
            // Bytes go in whole blocks and count from the start of this call, so a budget of
            // 1500000 is met after two blocks, 2097152 bytes.
            if (dropped_ - droppedBefore >= budget) {
                pending_ = true; // the caller gets a word in before the line goes on
                return false;
            }
        }
        fill();
    }
}

size_t firstNonAscii(std::string_view bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i + 32 <= n) {
        uint64_t w[4];
        std::memcpy(w, s + i, 32);
        // One high bit anywhere in the four words stops this loop without moving i; the byte loop
        // below then finds the exact index.
        if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL)
            break;
        i += 32;
    }
    while (i < n && s[i] < 0x80)
        ++i;
    return i;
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
        // min is the smallest value that needs this length, which exposes overlong forms: C0 AF
        // decodes to 0x2F, below 0x80, and fails the range test.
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
    // The zeros of Cp1252High are below 0x20, so undefined bytes end up here as spaces.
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
    // A bad byte is skipped alone, so decoding moves forward and a good character right after it
    // is still found.
    if (len == 0 || i + len > n) {
        ++i;
        return 0xFFFD;
    }
    // The shift leaves the lead byte's value bits: masks 0x1F, 0x0F and 0x07 for lengths 2, 3 and
    // 4.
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

} // namespace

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
        if (c == U'\t') {
            // From column 5 a tab fills up to 8, from 8 up to 16; at 250 with a width of 255 the
            // next stop, 256, is held to 255.
            const size_t to = std::min(w, (out.size() / 8 + 1) * 8);
            out.resize(to, U' ');
        } else {
            out.push_back(shownAsSpace(c) ? U' ' : c);
        }
    }
    out.resize(w, U' ');
    return out;
}

} // namespace qb
