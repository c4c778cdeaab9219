// Series files read whole, and the one-pass conversion of their text.
//
// The conversion has two routes. The fast one takes a plain decimal number
// that ends at whitespace or at the end of the text, "[+-]digits[.digits]
// [e[+-]digits]" with the usual omissions: glibc's "%lf" reads exactly those
// bytes and converts them with strtod, and fast_float converts the same
// bytes to the same correctly rounded double. Everything else (hexadecimal,
// inf, nan, a number run into other characters, "1e" or a sign alone, a
// NUL byte, ...) goes to the C library itself: fscanf("%lf") on an
// in-memory stream of the whole text, positioned where the number begins.
// That route reads and converts as the library does by construction, and
// tells how far it read.
#include "series/reader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fast_float/fast_float.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Longest number the fast route takes. fast_float stops accumulating an
// exponent at about 2.7e8; below this length the digits cannot shift an
// exponent of that size back into the range of doubles, so the result is
// the correct infinity or zero. Longer numbers go to the library.
constexpr ptrdiff_t max_fast_length = ptrdiff_t{1} << 20;

// The library's route: one fmemopen stream over the whole text, opened at
// the first number that needs it and reused for the rest of the pass.
struct libc_stream {
    const char *text;
    size_t size;
    FILE *f;
    // The stream's buffer. Each use starts with a seek, which drops the
    // buffer, so a small one saves refilling kilobytes for a few bytes.
    char buf[256];
};

// Converts one number at text[pos] (not whitespace) with fscanf("%lf").
// True with the value and the number of bytes it took, false where "%lf"
// fails. Also false if the stream cannot be created (no memory for it),
// and the series then ends at this number.
bool libc_scan(libc_stream *s, size_t pos, double *value, size_t *used)
{
    if (!s->f) {
        s->f = fmemopen(const_cast<char *>(s->text), s->size, "r");
        if (!s->f)
            return false;
        std::setvbuf(s->f, s->buf, _IOFBF, sizeof s->buf);
    }
    if (fseeko(s->f, static_cast<off_t>(pos), SEEK_SET) != 0)
        return false;
    const int saved_errno = errno; // strtod sets ERANGE; the caller's errno stays
    const int got = std::fscanf(s->f, "%lf", value);
    const off_t at = ftello(s->f);
    errno = saved_errno;
    if (got != 1 || at <= static_cast<off_t>(pos))
        return false;
    *used = static_cast<size_t>(at) - pos;
    return true;
}

void libc_close(libc_stream *s)
{
    if (s->f)
        std::fclose(s->f);
    s->f = nullptr;
}

// A pass over one text, resumable: parse_all_values calls scan() once per
// block of its growing array.
struct scan_state {
    const char *text;
    size_t size;
    size_t pos;
    libc_stream libc;
};

void set_stop(const char *text, size_t size, size_t stop, series_end *end)
{
    end->at_end = false;
    int64_t line = 1;
    for (const char *q = text, *lim = text + stop;
         (q = static_cast<const char *>(std::memchr(q, '\n', static_cast<size_t>(lim - q)))); ++q)
        ++line;
    end->line = line;
    end->token.clear();
    for (size_t i = stop; i < size && end->token.size() < 40; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (is_space(c))
            break;
        end->token += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
}

void set_at_end(series_end *end)
{
    end->at_end = true;
    end->line = 0;
    end->token.clear();
}

// Reads up to `room` values into out[0..]. Sets *done and *end when the
// series ends (end of text or a place where no number begins); otherwise
// `room` values were read and the pass can go on from st->pos.
int64_t scan(scan_state *st, int64_t room, double *out, bool *done, series_end *end)
{
    const char *const text = st->text;
    const char *const e = text + st->size;
    const char *p = text + st->pos;
    int64_t n = 0;
    *done = false;
    while (n < room) {
        while (p != e && is_space(static_cast<unsigned char>(*p)))
            ++p;
        if (p == e) {
            *done = true;
            set_at_end(end);
            break;
        }
        // The fast route: after an optional '+' (which fast_float does not
        // take, and which does not change strtod's result) or '-', a digit or
        // a point must follow; fast_float then must stop at whitespace or at
        // the end of the text. Anything it would read beyond the decimal
        // form (inf, nan) cannot start with those characters.
        const char *s = p + (*p == '+');
        if (s != e) {
            auto c = static_cast<unsigned char>(*s);
            if (c == '-' && s == p && s + 1 != e)
                c = static_cast<unsigned char>(s[1]);
            if (is_digit(c) || c == '.') {
                double v;
                const fast_float::from_chars_result r = fast_float::from_chars(s, e, v);
                if (r.ec == std::errc() &&
                    (r.ptr == e || is_space(static_cast<unsigned char>(*r.ptr))) &&
                    r.ptr - p <= max_fast_length) {
                    out[n++] = v;
                    p = r.ptr;
                    continue;
                }
            }
        }
        double v;
        size_t used;
        const auto at = static_cast<size_t>(p - text);
        if (!libc_scan(&st->libc, at, &v, &used)) {
            *done = true;
            set_stop(text, st->size, at, end);
            break;
        }
        out[n++] = v;
        p += used;
    }
    st->pos = static_cast<size_t>(p - text);
    if (n == room && !*done)
        set_at_end(end);
    return n;
}

scan_state start(const char *text, size_t size)
{
    scan_state st{};
    st.text = text;
    st.size = size;
    st.pos = 0;
    st.libc.text = text;
    st.libc.size = size;
    st.libc.f = nullptr;
    return st;
}

} // namespace

bool load_text(const char *path, text_buffer *t)
{
    *t = text_buffer{nullptr, 0, 0};
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int err = 0;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        err = errno;
        close(fd);
        errno = err;
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return false;
    }
    // A regular file of known size is mapped. Size 0 may still hold bytes
    // (files under /proc), so those are read like a pipe.
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        const auto len = static_cast<size_t>(st.st_size);
        void *m = mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0);
        if (m != MAP_FAILED) {
            madvise(m, len, MADV_SEQUENTIAL);
            close(fd);
            *t = text_buffer{static_cast<char *>(m), len, len};
            return true;
        }
    }
    size_t cap = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1
                                                       : size_t{1} << 16;
    size_t len = 0;
    auto *buf = static_cast<char *>(std::malloc(cap));
    if (!buf)
        err = ENOMEM;
    while (!err) {
        if (len == cap) {
            auto *bigger = static_cast<char *>(std::realloc(buf, cap * 2));
            if (!bigger) {
                err = ENOMEM;
                break;
            }
            buf = bigger;
            cap *= 2;
        }
        const ssize_t got = read(fd, buf + len, cap - len);
        if (got < 0) {
            if (errno != EINTR)
                err = errno;
            continue;
        }
        if (got == 0)
            break;
        len += static_cast<size_t>(got);
    }
    close(fd);
    if (err) {
        std::free(buf);
        errno = err;
        return false;
    }
    if (auto *trimmed = static_cast<char *>(std::realloc(buf, len ? len : 1)))
        buf = trimmed;
    *t = text_buffer{buf, len, 0};
    return true;
}

void free_text(text_buffer *t)
{
    if (t->mapped)
        munmap(t->data, t->mapped);
    else
        std::free(t->data);
    *t = text_buffer{nullptr, 0, 0};
}

int64_t parse_values(const char *text, size_t size, int64_t limit, double *out, series_end *end)
{
    scan_state st = start(text, size);
    bool done;
    const int64_t n = scan(&st, limit > 0 ? limit : 0, out, &done, end);
    libc_close(&st.libc);
    return n;
}

double *parse_all_values(const char *text, size_t size, int64_t limit, int64_t *count,
                         series_end *end)
{
    *count = 0;
    if (limit < 0)
        limit = 0;
    // Every value takes at least one byte of the text, so no more than
    // `size` values can come.
    const int64_t most = limit < static_cast<int64_t>(size) ? limit : static_cast<int64_t>(size);
    int64_t cap = most < 4096 ? most : 4096;
    auto *values =
        static_cast<double *>(std::malloc(static_cast<size_t>(cap + 1) * sizeof(double)));
    if (!values)
        return nullptr;
    scan_state st = start(text, size);
    int64_t n = 0;
    for (;;) {
        bool done;
        n += scan(&st, cap - n, values + 1 + n, &done, end);
        if (done || n == most)
            break;
        const int64_t bigger = cap > most / 2 ? most : cap * 2;
        auto *grown = static_cast<double *>(
            std::realloc(values, static_cast<size_t>(bigger + 1) * sizeof(double)));
        if (!grown) {
            libc_close(&st.libc);
            std::free(values);
            return nullptr;
        }
        values = grown;
        cap = bigger;
    }
    libc_close(&st.libc);
    if (n == most)
        set_at_end(end);
    if (n < cap) {
        if (auto *trimmed = static_cast<double *>(
                std::realloc(values, static_cast<size_t>(n + 1) * sizeof(double))))
            values = trimmed;
    }
    *count = n;
    return values;
}

// ---- interim interface over the functions above ----
#include <cmath>
#include <new>
#include <string>
namespace
{
std::string slurp(int fd)
{
    std::string s;
    char buf[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category());
        }
        if (got == 0)
            return s;
        s.append(buf, static_cast<size_t>(got));
    }
}
} // namespace

series_scan scan_series(int fd, int64_t limit, int64_t keep, double *out)
{
    std::vector<double> v;
    series_scan s = scan_series(fd, limit, v);
    s.nonfinite = 0;
    s.first_nonfinite_line = 0;
    for (int64_t i = 0; i < std::min(keep, s.count); ++i) {
        out[i] = v[static_cast<size_t>(i)];
        if (!std::isfinite(out[i]) && s.nonfinite++ == 0)
            s.first_nonfinite_line = 1;
    }
    return s;
}

series_scan scan_series(int fd, int64_t limit, std::vector<double> &values)
{
    const std::string text = slurp(fd);
    series_scan s;
    int64_t count = 0;
    double *v = parse_all_values(text.data(), text.size(), limit, &count, &s.end);
    if (!v)
        throw std::bad_alloc();
    s.count = count;
    for (int64_t i = 1; i <= count; ++i) {
        values.push_back(v[i]);
        if (!std::isfinite(v[i]) && s.nonfinite++ == 0)
            s.first_nonfinite_line = 1;
    }
    std::free(v);
    return s;
}
