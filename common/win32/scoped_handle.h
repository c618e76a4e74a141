// The one owner of a Win32 handle for both programs: non-copyable, movable, closed once. The
// traits say what the handle's type is, what "none" is (INVALID_HANDLE_VALUE for files, null for
// processes, registry keys and services) and how it is closed. Windows only.
#pragma once

#include <utility>

namespace zf::win32 {

template <typename Traits>
class Scoped {
 public:
  using Handle = typename Traits::Handle;
  Scoped() = default;
  explicit Scoped(Handle handle) : handle_(handle) {}
  ~Scoped() { Reset(); }
  Scoped(Scoped&& other) noexcept : handle_(std::exchange(other.handle_, Traits::Empty())) {}
  Scoped& operator=(Scoped&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, Traits::Empty());
    }
    return *this;
  }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

  Handle get() const { return handle_; }
  // For calls that hand a handle back through a pointer; whatever was owned is closed first.
  Handle* receive() {
    Reset();
    return &handle_;
  }
  Handle release() { return std::exchange(handle_, Traits::Empty()); }
  explicit operator bool() const { return handle_ != Traits::Empty(); }
  void Reset() {
    if (*this) Traits::Close(handle_);
    handle_ = Traits::Empty();
  }

 private:
  Handle handle_ = Traits::Empty();
};

}  // namespace zf::win32
