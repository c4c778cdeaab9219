// Series files by name.
#include "series/series_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace
{

// The file's descriptor, closed however the scan ends.
class open_file
{
  public:
    explicit open_file(const char *path) : fd_(::open(path, O_RDONLY | O_CLOEXEC))
    {
        // errno is read straight after open, before another call can change it.
        if (fd_ < 0)
            throw std::system_error(errno, std::generic_category());
        struct stat st;
        // open with O_RDONLY succeeds on a folder, so the type is checked here and the error comes
        // before a scan starts. When fstat itself fails, the descriptor is kept and the scan's
        // first read decides.
        if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd_);
            // The destructor does not run for a constructor that throws, hence the close by hand
            // before this.
            throw std::system_error(EISDIR, std::generic_category());
        }
    }
    ~open_file()
    {
        ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    open_file(const open_file &) = delete;
    open_file &operator=(const open_file &) = delete;
    int fd() const
    {
        return fd_;
    }

  private:
    int fd_;
};

} // namespace

series_scan read_series_file(const char *path, int64_t limit, std::vector<double> &values,
                             int threads)
{
    const open_file f(path);
    return scan_series(f.fd(), limit, values, series_buffer_size, threads);
}

series_scan read_series_file(const char *path, int64_t limit, int64_t keep, double *out,
                             int threads)
{
    const open_file f(path);
    return scan_series(f.fd(), limit, keep, out, series_buffer_size, threads);
}
