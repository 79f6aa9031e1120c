// Ownership of one POSIX file descriptor: closed when its owner goes, handed over by
// moving or release(). Every descriptor the POSIX backend opens lives in one, so no path
// out of a function can leak it or close it twice.
#pragma once

#include <unistd.h>
#include <utility>

namespace sorrel {

class UniqueFd
{
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd &&other) noexcept : m_fd(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const noexcept { return m_fd; }
    bool isValid() const noexcept { return m_fd >= 0; }
    explicit operator bool() const noexcept { return isValid(); }

    // Gives the descriptor up without closing it.
    [[nodiscard]] int release() noexcept { return std::exchange(m_fd, -1); }

    // Closes the descriptor held (if any) and takes `fd`. close() is not retried on EINTR:
    // on Linux the descriptor is gone either way, and another thread may already reuse it.
    void reset(int fd = -1) noexcept
    {
        const int old = std::exchange(m_fd, fd);
        if (old >= 0 && old != fd)
            ::close(old);
    }

private:
    int m_fd = -1;
};

// Both ends of a pipe (or of anything else made in pairs).
struct FdPair
{
    UniqueFd read;
    UniqueFd write;
};

} // namespace sorrel
