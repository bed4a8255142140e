#pragma once
// MIT-SHM segments and XImage owners shared by the grabs. Include only from platform/x11/*.cpp.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstddef>
#include <memory>

namespace vantrel::x11 {

// One System V segment attached here and to the server; detached and
// removed when it goes.
class ShmSegment {
 public:
  static std::unique_ptr<ShmSegment> create(Display* display, std::size_t bytes) {
    auto segment = std::unique_ptr<ShmSegment>(new ShmSegment(display));
    segment->info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segment->info_.shmid < 0) return nullptr;
    segment->info_.shmaddr = static_cast<char*>(shmat(segment->info_.shmid, nullptr, 0));
    // Marked for removal at once: it goes when both sides have detached,
    // even if we die.
    shmctl(segment->info_.shmid, IPC_RMID, nullptr);
    if (segment->info_.shmaddr == reinterpret_cast<char*>(-1)) {
      segment->info_.shmaddr = nullptr;
      return nullptr;
    }
    segment->info_.readOnly = False;
    if (!XShmAttach(display, &segment->info_)) return nullptr;
    XSync(display, False);
    segment->attached_ = true;
    segment->bytes_ = bytes;
    return segment;
  }
  ~ShmSegment() {
    if (attached_) {
      XShmDetach(display_, &info_);
      XSync(display_, False);
    }
    if (info_.shmaddr) shmdt(info_.shmaddr);
  }
  XShmSegmentInfo* info() { return &info_; }
  std::size_t bytes() const { return bytes_; }

 private:
  explicit ShmSegment(Display* display) : display_(display) { info_.shmaddr = nullptr; }
  Display* display_;
  XShmSegmentInfo info_{};
  bool attached_ = false;
  std::size_t bytes_ = 0;
};

// An XImage: destroying one frees its pixels, or only its header when it is
// an XShm image (whose pixels are the segment's).
struct ImageDestroy {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDestroy>;

}  // namespace vantrel::x11
