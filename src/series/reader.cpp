// The series reader: a window over the text, refilled by read(2), and one
// pass that turns the text into values.
//
// The conversion has two routes. The fast one takes a plain decimal number
// that ends at whitespace or at the end of the text, "[+-]digits[.digits]
// [e[+-]digits]" with the usual omissions: glibc's "%lf" reads exactly those
// bytes and converts them with strtod, and std::from_chars converts the same
// bytes to the same correctly rounded double. Everything else (hexadecimal,
// inf, nan, a number run into other characters, "1e" or a sign alone, a NUL
// byte, a value that overflows or underflows, ...) goes to the C library
// itself: fscanf("%lf") on an in-memory stream over the window, positioned
// where the number begins. Before that call the window is made to hold the
// whole token and the whitespace after it (or the end of the file): "%lf"
// never reads past that whitespace, so the library reads and converts as it
// would on the file itself, and tells how far it read.
#include "series/reader.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include <unistd.h>

#include "series/parallel_scan.h"

// Counted in blocks of 255 bytes into a byte, which compilers turn into wide
// byte compares (std::count widens every byte to 64 bits and is several
// times slower).
int64_t count_line_ends(const char *p, const char *e)
{
    int64_t n = 0;
    for (; e - p >= 255; p += 255) {
        unsigned char c = 0;
        for (int i = 0; i < 255; ++i)
            c = static_cast<unsigned char>(c + (p[i] == '\n'));
        n += c;
    }
    for (; p != e; ++p)
        n += *p == '\n';
    return n;
}

namespace
{

// isspace() in the C locale, the whitespace that "%lf" skips.
inline bool is_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline bool is_digit(unsigned char c)
{
    return static_cast<unsigned>(c - '0') < 10u;
}

// Longest number the fast route takes. from_chars (fast_float inside) stops
// accumulating an exponent at about 2.7e8; below this length the digits
// cannot shift an exponent of that size back into the range of doubles, so
// the result stays the correct one. Longer numbers go to the library.
constexpr ptrdiff_t max_fast_length = ptrdiff_t{1} << 20;

// Longest stop token shown.
constexpr size_t max_token = 40;

// The bytes the scan looks at: data[0..len), a window of the text. Bytes in
// memory are one window that ends at the end of the text; a descriptor's
// text comes through a buffer that refill() moves along.
class source
{
  public:
    source(const char *text, size_t size) : data(text), len(size), eof(true)
    {
    }

    source(int fd, size_t buffer_size)
        : eof(false), fd_(fd), cap_(std::max<size_t>(buffer_size, 1)), initial_(cap_),
          buf_(new char[cap_])
    {
        data = buf_.get();
    }

    ~source()
    {
        close_libc();
    }

    source(const source &) = delete;
    source &operator=(const source &) = delete;

    // Drops the bytes before `from`, moves the rest to the front of the
    // window and reads more after them. False when nothing more came: the
    // text has ended and eof is set.
    bool refill(size_t from)
    {
        if (eof)
            return false;
        close_libc();
        lines_before_ += count_line_ends(data, data + from);
        const size_t kept = len - from;
        if (kept == cap_ || (cap_ > initial_ && kept <= initial_ / 2)) {
            // A token fills the whole buffer: double it. Or the token that
            // made it grow is past: back to the set size.
            const size_t cap = kept == cap_ ? cap_ * 2 : initial_;
            std::unique_ptr<char[]> moved(new char[cap]);
            std::memcpy(moved.get(), data + from, kept);
            buf_ = std::move(moved);
            cap_ = cap;
        } else if (from > 0) {
            std::memmove(buf_.get(), data + from, kept);
        }
        data = buf_.get();
        len = kept;
        ssize_t got;
        do
            got = ::read(fd_, buf_.get() + len, cap_ - len);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            throw std::system_error(errno, std::generic_category(), "read");
        if (got == 0) {
            eof = true;
            return false;
        }
        len += static_cast<size_t>(got);
        return true;
    }

    // 1-based line of data[pos].
    int64_t line_of(size_t pos) const
    {
        return 1 + lines_before_ + count_line_ends(data, data + pos);
    }

    // Converts the number at data[pos] (not whitespace; the window holds
    // the whitespace after it, or ends where the text ends) with
    // fscanf("%lf"). True with the value and the number of bytes it took,
    // false where "%lf" fails.
    bool libc_scan(size_t pos, double *value, size_t *used)
    {
        if (!libc_) {
            libc_ = fmemopen(const_cast<char *>(data), len, "r");
            if (!libc_)
                throw std::bad_alloc();
            // Each use starts with a seek, which drops the stream's buffer,
            // so a small one saves refilling kilobytes for a few bytes.
            std::setvbuf(libc_, libc_buf_, _IOFBF, sizeof libc_buf_);
        }
        if (fseeko(libc_, static_cast<off_t>(pos), SEEK_SET) != 0)
            return false;
        const int saved_errno = errno; // strtod sets ERANGE; the caller's errno stays
        const int got = std::fscanf(libc_, "%lf", value);
        const off_t at = ftello(libc_);
        errno = saved_errno;
        if (got != 1 || at <= static_cast<off_t>(pos))
            return false;
        *used = static_cast<size_t>(at) - pos;
        return true;
    }

    const char *data = nullptr;
    size_t len = 0;
    bool eof;

  private:
    void close_libc()
    {
        if (libc_)
            std::fclose(libc_);
        libc_ = nullptr;
    }

    int fd_ = -1;
    size_t cap_ = 0;
    size_t initial_ = 0;
    std::unique_ptr<char[]> buf_;
    int64_t lines_before_ = 0; // line ends in the text before the window
    FILE *libc_ = nullptr;     // stream over the window, made when first needed
    char libc_buf_[256];
};

series_end stop_at(const source &src, size_t pos, size_t token_end)
{
    series_end end{false, src.line_of(pos), {}};
    const size_t n = std::min(token_end - pos, max_token);
    for (size_t i = pos; i < pos + n; ++i) {
        const auto c = static_cast<unsigned char>(src.data[i]);
        end.token += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    return end;
}

// What the fast route makes of the text at b (not whitespace).
enum class fast { taken, needs_more, not_plain };

// The fast route: after an optional '+' (which from_chars does not take,
// and which does not change strtod's result) or '-', a digit or a point
// must follow; from_chars then must stop at whitespace, or at the end of
// the window when that is the end of the text. Anything it would read
// beyond the decimal form (inf, nan) cannot start with those characters.
// When the number runs to the end of a window that is not the end of the
// text, it may go on in the bytes not yet read (needs_more).
inline fast fast_number(const char *b, const char *e, bool eof, double *v, const char **end)
{
    const char *s = b + (*b == '+');
    if (s == e)
        return eof ? fast::not_plain : fast::needs_more;
    auto c = static_cast<unsigned char>(*s);
    if (c == '-' && s == b && s + 1 != e)
        c = static_cast<unsigned char>(s[1]);
    if (!is_digit(c) && c != '.')
        return fast::not_plain;
    const std::from_chars_result fc = std::from_chars(s, e, *v);
    if (fc.ec != std::errc() || fc.ptr - b > max_fast_length)
        return fast::not_plain;
    if (fc.ptr == e && !eof)
        return fast::needs_more;
    if (fc.ptr != e && !is_space(static_cast<unsigned char>(*fc.ptr)))
        return fast::not_plain;
    *end = fc.ptr;
    return fast::taken;
}

// One pass: reads up to `limit` values and hands the first `keep` of them
// to store(index, value).
template <class Store> series_scan scan(source &src, int64_t limit, int64_t keep, Store store)
{
    series_scan r;
    limit = std::max<int64_t>(limit, 0);
    keep = std::clamp<int64_t>(keep, 0, limit);
    // The window as the loop sees it: [d, e), the scan at p, eof copied.
    const char *d = src.data;
    const char *e = d + src.len;
    const char *p = d;
    bool eof = src.eof;
    int64_t n = 0;
    // Moves the window on, keeping [from, e); the pointers follow.
    const auto refill = [&](const char *from) {
        if (eof)
            return false;
        const bool more = src.refill(static_cast<size_t>(from - d));
        p = src.data + (p - from);
        d = src.data;
        e = d + src.len;
        eof = src.eof;
        return more;
    };
    while (n < limit) {
        while (p != e && is_space(static_cast<unsigned char>(*p)))
            ++p;
        if (p == e) {
            if (!refill(p))
                break; // the end of the text: at_end
            continue;
        }
        double v;
        const char *end;
        const fast f = fast_number(p, e, eof, &v, &end);
        if (f == fast::taken) {
            // finite: from_chars reports overflow as an error
            if (n < keep)
                store(n, v);
            ++n;
            p = end;
            continue;
        }
        if (f == fast::needs_more) {
            refill(p);
            continue;
        }
        // The library's route, once the window holds the whole token and
        // the whitespace after it.
        const char *q = p;
        for (;;) {
            while (q != e && !is_space(static_cast<unsigned char>(*q)))
                ++q;
            if (q != e || eof)
                break;
            const ptrdiff_t seen = q - p;
            refill(p);
            q = p + seen;
        }
        const auto at = static_cast<size_t>(p - d);
        size_t used;
        if (!src.libc_scan(at, &v, &used)) {
            r.end = stop_at(src, at, static_cast<size_t>(q - d));
            break;
        }
        if (n < keep) {
            store(n, v);
            if (!(std::fabs(v) <= DBL_MAX) && r.nonfinite++ == 0)
                r.first_nonfinite_line = src.line_of(at);
        }
        ++n;
        p += used;
    }
    r.count = n;
    return r;
}

} // namespace

series_scan scan_series(int fd, int64_t limit, int64_t keep, double *out, size_t buffer_size,
                        int threads)
{
    if (auto r = scan_series_parallel(fd, limit, keep, out, nullptr, buffer_size, threads))
        return *r;
    source src(fd, buffer_size);
    return scan(src, limit, keep, [out](int64_t i, double v) { out[i] = v; });
}

series_scan scan_series(int fd, int64_t limit, std::vector<double> &values, size_t buffer_size,
                        int threads)
{
    if (auto r = scan_series_parallel(fd, limit, limit, nullptr, &values, buffer_size, threads))
        return *r;
    source src(fd, buffer_size);
    return scan(src, limit, limit, [&values](int64_t, double v) { values.push_back(v); });
}

series_scan scan_text(const char *text, size_t size, int64_t limit, std::vector<double> &values)
{
    source src(text, size);
    return scan(src, limit, limit, [&values](int64_t, double v) { values.push_back(v); });
}
