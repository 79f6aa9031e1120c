// Owning types for Win32 handles: each closes what it holds when it goes, so no way out of
// a function, early return or not, leaks one.
#pragma once

#include <utility>
#include <windows.h>

namespace sorrel::win32 {

// A kernel handle closed with CloseHandle. Null and INVALID_HANDLE_VALUE both mean none:
// the API uses either, depending on the call.
class UniqueHandle
{
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : m_handle(handle) {}
    ~UniqueHandle() { reset(); }

    UniqueHandle(UniqueHandle &&other) noexcept : m_handle(other.release()) {}
    UniqueHandle &operator=(UniqueHandle &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle &) = delete;
    UniqueHandle &operator=(const UniqueHandle &) = delete;

    HANDLE get() const { return valid(m_handle) ? m_handle : nullptr; }
    explicit operator bool() const { return valid(m_handle); }

    HANDLE release() { return std::exchange(m_handle, nullptr); }

    void reset(HANDLE handle = nullptr)
    {
        const HANDLE old = std::exchange(m_handle, handle);
        if (valid(old))
            CloseHandle(old);
    }

    // The slot for a call that hands back a new handle (CreatePipe, DuplicateHandle);
    // what was held before is closed first.
    HANDLE *put()
    {
        reset();
        return &m_handle;
    }

private:
    static bool valid(HANDLE handle) { return handle && handle != INVALID_HANDLE_VALUE; }

    HANDLE m_handle = nullptr;
};

} // namespace sorrel::win32
