// The series reader on several threads: a ring of pieces that the threads
// read, convert and join.
//
// The file is cut into parts of a fixed size, counted from its position when
// the scan begins. Piece k is read with pread(2) by whichever thread takes
// it, as soon as its slot in the ring is free (piece k - slots joined): its
// part, the byte before it, and past the part's end up to the first
// whitespace byte, so that a piece begins and ends just after whitespace
// and the pieces follow one another without gap or overlap. A token longer
// than a part grows its piece until the whitespace after it, as the
// one-thread buffer grows for it. The same thread then converts the piece.
// The join, one thread at a time and in text order, takes a piece's values
// (the copy into an array happens afterwards, on the joining thread, while
// others join), adds the lines of the pieces before to its line numbers,
// moves the descriptor's position past it, and ends the scan at the limit,
// at a piece that stops, at the end of the file, or at a piece whose
// reading or conversion failed. Pieces after that one are never joined, so
// their errors are not seen, as the one-thread scan never reads them.
#include "series/parallel_scan.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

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

// A file is read on several threads when at least two parts of text (a
// buffer or 256 KiB, whichever is smaller) lie ahead; below that the
// threads would cost about what they save.
constexpr size_t parallel_part = size_t{256} << 10;

// More threads than this gain nothing: one of them reads at a time, and
// past this many the reading is all that is left.
constexpr int max_threads = 64;

// The vector's room is made present in parts of this size.
constexpr ptrdiff_t populate_part = ptrdiff_t{4} << 20;

// Pieces are made smaller than the buffer size so that each thread gets a
// few of them, but not below this size.
constexpr size_t min_piece = size_t{64} << 10;

// A slot's piece: none (free), being read and converted (busy), converted
// (done), joined and its values being copied (copying).
enum class slot_state { free, busy, done, copying };

// One piece of the text and what its conversion found.
struct piece {
    std::unique_ptr<char[]> buf;
    size_t cap = 0;
    size_t begin = 0, len = 0; // the piece is buf[begin..len)
    uint64_t end = 0;          // offset in the scan's text just past it
    bool last = false;         // the text ends with it
    int64_t lines = 0;         // line ends in it
    std::vector<double> values;
    series_scan scan;         // its lines counted from its own first line
    std::exception_ptr error; // its reading or conversion failed
    slot_state state = slot_state::free;
};

class parallel_scan
{
  public:
    parallel_scan(int fd, int64_t limit, int64_t keep, double *out, std::vector<double> *values,
                  size_t piece_size, int threads, uint64_t base, uint64_t ahead)
        : fd_(fd), limit_(limit), keep_(keep), out_(out), values_(values), piece_size_(piece_size),
          threads_(threads), base_(base), ahead_(ahead), slots_(static_cast<size_t>(threads) + 2)
    {
    }

    series_scan run()
    {
        struct joined {
            std::vector<std::thread> threads;
            ~joined()
            {
                for (std::thread &t : threads)
                    t.join();
            }
        } helpers;
        for (int i = 1; i < threads_; ++i) {
            try {
                helpers.threads.emplace_back([this] { work(); });
            } catch (const std::exception &) {
                break; // the threads started so far do the work
            }
        }
        work();
        for (std::thread &t : helpers.threads)
            t.join();
        helpers.threads.clear();
        if (failure_)
            std::rethrow_exception(failure_);
        return result_;
    }

  private:
    void work() noexcept
    {
        std::unique_lock<std::mutex> lock(m_);
        while (!finished_) {
            piece &r = slots_[next_read_ % slots_.size()];
            if (!no_more_reads_ && r.state == slot_state::free) {
                const uint64_t index = next_read_++;
                r.state = slot_state::busy;
                lock.unlock();
                try {
                    read_piece(r, index);
                    convert(r);
                } catch (...) {
                    r.error = std::current_exception();
                }
                lock.lock();
                // no piece after the end of the text is needed
                no_more_reads_ = no_more_reads_ || r.error || r.last;
                r.state = slot_state::done;
                cv_.notify_all();
                continue;
            }
            piece &j = slots_[next_merge_ % slots_.size()];
            if (!merging_ && j.state == slot_state::done) {
                merging_ = true;
                lock.unlock();
                bool end;
                size_t copy = 0; // values of j that go to out_ + at
                int64_t at = 0;
                try {
                    end = join(j, &at, &copy);
                } catch (...) {
                    failure_ = std::current_exception();
                    end = true;
                }
                lock.lock();
                merging_ = false;
                j.state = slot_state::copying; // not the done piece of a later turn
                ++next_merge_;
                finished_ = finished_ || end;
                cv_.notify_all();
                if (copy > 0) {
                    // the copies of several pieces go on at once
                    lock.unlock();
                    std::memcpy(out_ + at, j.values.data(), copy * sizeof(double));
                    lock.lock();
                }
                j.error = nullptr;
                j.state = slot_state::free;
                cv_.notify_all();
                continue;
            }
            if (populate_next_ != populate_end_) {
                populate(lock);
                continue;
            }
            cv_.wait(lock);
        }
    }

    // Makes the next part of the vector's new room present in memory (the
    // kernel zeroes fresh pages as it maps them, which is slow), so that
    // the join's copies into it do not wait for that: a thread that has
    // nothing else to do takes a part. The contents stay as they are.
    void populate(std::unique_lock<std::mutex> &lock)
    {
        char *const from = populate_next_;
        char *const to = std::min(populate_end_, from + populate_part);
        populate_next_ = to;
        ++populating_;
        lock.unlock();
        const bool done = ::madvise(from, static_cast<size_t>(to - from), MADV_POPULATE_WRITE) == 0;
        lock.lock();
        if (--populating_ == 0)
            cv_.notify_all();
        if (!done) // an older kernel: the copies fault the pages in as they go
            populate_next_ = populate_end_;
    }

    // Reads piece `index` into p. Its part of the file is the bytes from
    // offset index * piece_size_ on (from the scan's first byte), up to as
    // many more; the piece itself begins just after the first whitespace
    // byte at or after one byte before that part (the first piece at the
    // scan's first byte) and ends just after the first whitespace byte at or
    // after the part's last byte, or at the end of the file. So the pieces
    // follow one another without a gap, and a piece holds the rest of a
    // token that goes on past its part; one whose part holds no whitespace
    // is empty.
    void read_piece(piece &p, uint64_t index)
    {
        const uint64_t part = index * piece_size_;
        const uint64_t from = part == 0 ? 0 : part - 1; // of the scan's text
        const size_t want = static_cast<size_t>(part + piece_size_ - from);
        if (p.cap < want || p.cap > 2 * want) {
            p.buf.reset();
            p.cap = 0;
            p.buf.reset(new char[want]);
            p.cap = want;
        }
        size_t len = 0;
        p.last = false;
        // the part, and the byte before it
        while (len < want && !p.last)
            len += read_at(p, from, len, want - len);
        size_t begin = 0;
        if (part != 0) {
            const size_t first = len < want ? len : want - 1; // whitespace looked for before it
            while (begin < first && !is_space(static_cast<unsigned char>(p.buf[begin])))
                ++begin;
            if (begin == first) { // none: the piece is empty
                p.begin = p.len = len;
                p.end = from + len;
                return;
            }
            ++begin;
        }
        // then up to the first whitespace byte from the part's last byte on
        size_t end = len == 0 ? 0 : len - 1;
        for (;;) {
            while (end < len && !is_space(static_cast<unsigned char>(p.buf[end])))
                ++end;
            if (end < len) {
                ++end;
                break;
            }
            if (p.last)
                break;
            if (len == p.cap) {
                std::unique_ptr<char[]> grown(new char[2 * p.cap]);
                std::memcpy(grown.get(), p.buf.get(), len);
                p.buf = std::move(grown);
                p.cap *= 2;
            }
            len += read_at(p, from, len, p.cap - len);
        }
        p.begin = begin;
        p.len = std::max(begin, end);
        p.end = from + p.len;
    }

    // Reads up to `size` bytes into p.buf[len..], from offset from + len of
    // the scan's text; sets p.last at the end of the file.
    size_t read_at(piece &p, uint64_t from, size_t len, size_t size)
    {
        ssize_t got;
        do
            got = ::pread(fd_, p.buf.get() + len, size, static_cast<off_t>(base_ + from + len));
        while (got < 0 && errno == EINTR);
        if (got < 0)
            throw std::system_error(errno, std::generic_category(), "read");
        if (got == 0)
            p.last = true;
        return static_cast<size_t>(got);
    }

    static void convert(piece &p)
    {
        p.values.clear();
        const char *text = p.buf.get() + p.begin;
        p.scan = scan_text(text, p.len - p.begin, INT64_MAX, p.values);
        p.lines = count_line_ends(text, p.buf.get() + p.len);
    }

    // Joins p, the next piece in text order, to the result. True when the
    // scan ends with it. Values for the vector are appended; those for the
    // array are left for the caller to copy: *copy of them to out_ + *at.
    bool join(const piece &p, int64_t *at, size_t *copy)
    {
        if (p.error)
            std::rethrow_exception(p.error);
        // the descriptor's position follows the scan, as with read(2)
        ::lseek(fd_, static_cast<off_t>(base_ + p.end), SEEK_SET);
        const series_scan &s = p.scan;
        const int64_t n = result_.count;
        const int64_t take = std::min(s.count, limit_ - n);
        const int64_t stored = std::clamp<int64_t>(keep_ - n, 0, take);
        if (n == 0 && values_ && !p.last && p.len > p.begin)
            reserve(s.count, p.len - p.begin);
        if (stored > 0) {
            const double *v = p.values.data();
            if (values_) {
                if (values_->capacity() - values_->size() < static_cast<size_t>(stored))
                    stop_populating(); // the vector moves: its old room is let go
                values_->insert(values_->end(), v, v + stored);
            } else {
                *at = n;
                *copy = static_cast<size_t>(stored);
            }
            int64_t nonfinite = s.nonfinite;
            if (stored < s.count) {
                nonfinite = 0;
                for (int64_t i = 0; i < stored; ++i)
                    nonfinite += !(std::fabs(v[i]) <= DBL_MAX);
            }
            // the first of the stored ones is the piece's first
            if (nonfinite > 0 && result_.nonfinite == 0)
                result_.first_nonfinite_line = lines_before_ + s.first_nonfinite_line;
            result_.nonfinite += nonfinite;
        }
        result_.count = n + take;
        if (result_.count == limit_)
            return true;
        if (!s.end.at_end) {
            result_.end = s.end;
            result_.end.line += lines_before_;
            return true;
        }
        lines_before_ += p.lines;
        return p.last;
    }

    // Makes room in the vector for the values that the file would hold if
    // all of it were like its first piece, which held `count` values in
    // `bytes`, and a little more: the vector then grows by copying only
    // when the rest of the file holds values more densely. Without memory
    // for that, the vector grows as it would on one thread.
    void reserve(int64_t count, size_t bytes)
    {
        const double estimate = static_cast<double>(ahead_) * static_cast<double>(count) /
                                static_cast<double>(bytes) * 1.0625;
        const auto more = static_cast<size_t>(std::min(estimate, static_cast<double>(limit_))) + 64;
        try {
            if (more < values_->max_size() - values_->size())
                values_->reserve(values_->size() + more);
        } catch (const std::bad_alloc &) {
            return;
        } catch (const std::length_error &) {
            return;
        }
        const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
        const auto begin = reinterpret_cast<uintptr_t>(values_->data() + values_->size());
        const auto end = reinterpret_cast<uintptr_t>(values_->data() + values_->capacity());
        const uintptr_t from = (begin + page - 1) / page * page, to = end / page * page;
        if (page == 0 || from >= to)
            return;
        const std::lock_guard<std::mutex> guard(m_);
        populate_next_ = reinterpret_cast<char *>(from);
        populate_end_ = reinterpret_cast<char *>(to);
        cv_.notify_all();
    }

    // No part of the vector's room is made present any more, and none is
    // being made present when this returns.
    void stop_populating()
    {
        std::unique_lock<std::mutex> lock(m_);
        populate_next_ = populate_end_;
        cv_.wait(lock, [this] { return populating_ == 0; });
    }

    const int fd_;
    const int64_t limit_, keep_;
    double *const out_;
    std::vector<double> *const values_;
    const size_t piece_size_;
    const int threads_;
    const uint64_t base_;  // the file's position when the scan began: its first byte
    const uint64_t ahead_; // bytes of the file past it then

    std::vector<piece> slots_; // piece k in slots_[k % size]
    std::mutex m_;
    std::condition_variable cv_;
    uint64_t next_read_ = 0, next_merge_ = 0;
    bool no_more_reads_ = false, merging_ = false, finished_ = false;
    // the part of the vector's room not yet made present
    char *populate_next_ = nullptr, *populate_end_ = nullptr;
    int populating_ = 0; // threads making a part present

    // The join's, one thread at a time.
    series_scan result_;
    int64_t lines_before_ = 0;
    std::exception_ptr failure_;
};

} // namespace

std::optional<series_scan> scan_series_parallel(int fd, int64_t limit, int64_t keep, double *out,
                                                std::vector<double> *values, size_t buffer_size,
                                                int threads)
{
    if (threads < 2 || limit <= 0)
        return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0 || st.st_size <= at)
        return std::nullopt;
    const auto ahead = static_cast<uint64_t>(st.st_size - at);
    const size_t buffer = std::max<size_t>(buffer_size, 1);
    if (ahead / std::min(buffer, parallel_part) < 2)
        return std::nullopt;
    threads = std::min(threads, max_threads);
    // a few pieces for each thread
    const size_t piece_size =
        std::min(buffer, std::max<size_t>(ahead / (4 * static_cast<uint64_t>(threads)), min_piece));
    threads =
        static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(threads), ahead / piece_size));
    keep = std::clamp<int64_t>(keep, 0, limit);
    parallel_scan scan(fd, limit, keep, out, values, piece_size, threads, static_cast<uint64_t>(at),
                       ahead);
    return scan.run();
}
