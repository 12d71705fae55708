#include "PngFile.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "PngWriter.h"
#include "XErrors.h"

namespace x11capture {
namespace {

// Fresh memory is what a capture of a large window spends most on (each page
// faulted in), so the pixels come a band of rows at a time through one small
// segment, and go to the encoder a row at a time.
constexpr size_t kBandBytes = 512 * 1024;

// The snapshot's pixels, one band of rows at a time, over shared memory (plain
// GetImage where the server offers none, as a remote display would not).
class Bands {
 public:
  Bands(Display* display, const Snapshot& snapshot) : display_(display), snapshot_(snapshot) {
    rows_ = int(std::clamp<size_t>(kBandBytes / (size_t(snapshot.width) * 4), 1, size_t(snapshot.height)));
    if (!XShmQueryExtension(display)) return;
    shared_ = XShmCreateImage(display, snapshot.visual, unsigned(snapshot.depth), ZPixmap, nullptr, &segment_,
                              unsigned(snapshot.width), unsigned(rows_));
    if (!shared_) return;
    segment_.shmid = shmget(IPC_PRIVATE, size_t(shared_->bytes_per_line) * size_t(rows_), IPC_CREAT | 0600);
    if (segment_.shmid < 0) {
      release();
      return;
    }
    segment_.shmaddr = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
    shmctl(segment_.shmid, IPC_RMID, nullptr);  // gone once both sides detach
    if (segment_.shmaddr == reinterpret_cast<char*>(-1)) {
      release();
      return;
    }
    shared_->data = segment_.shmaddr;
    segment_.readOnly = False;
    int before = errorCount();
    attached_ = XShmAttach(display, &segment_) && noErrorsSince(display, before);
    if (!attached_) release();
  }
  ~Bands() {
    release();
    if (plain_) XDestroyImage(plain_);
  }
  int rowsPerBand() const { return rows_; }

  // Rows top .. top + count - 1 of the snapshot, then available to row().
  bool fetch(int top, int count) {
    int before = errorCount();
    if (shared_) {
      shared_->height = count;
      return XShmGetImage(display_, snapshot_.pixmap, shared_, 0, top, AllPlanes) && noErrorsSince(display_, before);
    }
    if (plain_) XDestroyImage(plain_);
    plain_ = XGetImage(display_, snapshot_.pixmap, 0, top, unsigned(snapshot_.width), unsigned(count), AllPlanes,
                       ZPixmap);
    return plain_ && noErrorsSince(display_, before);
  }
  const XImage& image() const { return shared_ ? *shared_ : *plain_; }

 private:
  void release() {
    if (attached_) {
      XShmDetach(display_, &segment_);
      XSync(display_, False);
      attached_ = false;
    }
    if (segment_.shmaddr && segment_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment_.shmaddr);
    segment_.shmaddr = nullptr;
    if (shared_) {
      shared_->data = nullptr;
      XDestroyImage(shared_);
      shared_ = nullptr;
    }
  }

  Display* display_;
  const Snapshot& snapshot_;
  int rows_ = 1;
  XShmSegmentInfo segment_{};
  XImage* shared_ = nullptr;
  XImage* plain_ = nullptr;
  bool attached_ = false;
};

// One row of a 32-bit TrueColor image as RGB, by the visual's channel masks.
class RgbRow {
 public:
  explicit RgbRow(const Visual& visual)
      : red_(shift(visual.red_mask)), green_(shift(visual.green_mask)), blue_(shift(visual.blue_mask)) {}
  static bool supported(const Visual& visual) { return visual.red_mask && visual.green_mask && visual.blue_mask; }
  void convert(const XImage& image, int row, unsigned char* out) const {
    const auto* pixels = reinterpret_cast<const uint32_t*>(image.data + size_t(row) * size_t(image.bytes_per_line));
    if (red_ == 16 && green_ == 8 && blue_ == 0) {  // the usual layout, in a loop the compiler vectorizes
      for (int x = 0; x < image.width; ++x) {
        uint32_t v = pixels[x];
        out[3 * x] = uint8_t(v >> 16);
        out[3 * x + 1] = uint8_t(v >> 8);
        out[3 * x + 2] = uint8_t(v);
      }
      return;
    }
    for (int x = 0; x < image.width; ++x) {
      uint32_t v = pixels[x];
      *out++ = uint8_t(v >> red_);
      *out++ = uint8_t(v >> green_);
      *out++ = uint8_t(v >> blue_);
    }
  }

 private:
  static int shift(unsigned long mask) { return __builtin_ctzl(mask); }
  int red_, green_, blue_;
};

// Fetches band by band, converting each to the writer's rows.
bool encode(Display* display, const Snapshot& snapshot, FILE* file) {
  if (!RgbRow::supported(*snapshot.visual)) return false;
  Bands bands(display, snapshot);
  RgbRow rgb(*snapshot.visual);
  PngWriter png(file, snapshot.width, snapshot.height);
  const size_t rowBytes = 1 + size_t(snapshot.width) * 3;
  for (int top = 0; top < snapshot.height; top += bands.rowsPerBand()) {
    int count = std::min(bands.rowsPerBand(), snapshot.height - top);
    if (!bands.fetch(top, count) || bands.image().bits_per_pixel != 32) return false;
    unsigned char* out = png.band(count);
    for (int y = 0; y < count; ++y, out += rowBytes) {
      out[0] = 0;  // no filter
      rgb.convert(bands.image(), y, out + 1);
    }
    png.submit();
  }
  return png.finish();
}

}  // namespace

bool writePng(Display* display, const Snapshot& snapshot, const char* path) {
  // A fresh file of our own: never through a link, never another's file.
  unlink(path);
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    close(fd);
    unlink(path);
    return false;
  }
  bool ok = encode(display, snapshot, file);
  ok = std::fflush(file) == 0 && ok;
  ok = std::fclose(file) == 0 && ok;
  if (!ok) unlink(path);
  return ok;
}

}  // namespace x11capture
