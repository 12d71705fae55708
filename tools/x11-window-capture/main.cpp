// The PNG of one X11 window, for the picture commands on a Linux desktop.
//
//   orvik_x11_window_capture -x -o -r -t png -l<window> <path>
//
// The command line is the screen-capture tool's: <window> is the X11 window
// id of an application's own (client) window in decimal, so the picture has
// the window's contents without the window manager's frame. Exit 0 with the
// PNG written; 1 when there is no picture (no display, the window is gone or
// not shown, or it closed during the capture), leaving no file; 64 for any
// other command line.
//
// Covered parts of a window are not on the screen, so the window is
// redirected off-screen (Composite) for the capture: the X server then keeps
// all of it in a pixmap. A window nobody had redirected yet gets its hidden
// parts repainted by its application; the capture waits for those repaints
// (Damage) until all it uncovered is repainted and they stop, 2 s at most. The pixels come over shared memory.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <spng.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// After the redirect, the application's repaints of what was hidden: wait
// until none came for this long, at most the limit.
constexpr auto kRepaintQuiet = std::chrono::milliseconds(50);
constexpr auto kRepaintLimit = std::chrono::milliseconds(2000);

bool argumentsValid(int argc, char** argv, unsigned long& window) {
  if (argc != 8) return false;
  const char* fixed[] = {"-x", "-o", "-r", "-t", "png"};
  for (int i = 0; i < 5; ++i) {
    if (std::strcmp(argv[i + 1], fixed[i]) != 0) return false;
  }
  std::string number = argv[6];
  if (number.size() < 3 || number.size() > 12 || number.compare(0, 2, "-l") != 0) return false;
  for (size_t i = 2; i < number.size(); ++i) {
    if (number[i] < '0' || number[i] > '9') return false;
  }
  window = std::strtoul(number.c_str() + 2, nullptr, 10);
  return window != 0 && argv[7][0] != '\0';
}

// X errors (a window that vanished mid-capture) are noted, never fatal.
int xErrors = 0;
int noteError(Display*, XErrorEvent*) {
  ++xErrors;
  return 0;
}

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

// Pixels of a 24- or 32-bit TrueColor image, by the visual's channel masks.
bool toRgb(const XImage& image, const Visual& visual, Picture& picture) {
  if (image.bits_per_pixel != 32 || !visual.red_mask || !visual.green_mask || !visual.blue_mask) return false;
  auto shiftOf = [](unsigned long mask) { return __builtin_ctzl(mask); };
  const int rs = shiftOf(visual.red_mask), gs = shiftOf(visual.green_mask), bs = shiftOf(visual.blue_mask);
  picture.width = image.width;
  picture.height = image.height;
  picture.rgb.resize(size_t(image.width) * size_t(image.height) * 3);
  unsigned char* out = picture.rgb.data();
  for (int y = 0; y < image.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(image.data + size_t(y) * size_t(image.bytes_per_line));
    for (int x = 0; x < image.width; ++x) {
      uint32_t v = row[x];
      *out++ = uint8_t(v >> rs);
      *out++ = uint8_t(v >> gs);
      *out++ = uint8_t(v >> bs);
    }
  }
  return true;
}

// The drawable's pixels over shared memory (plain GetImage where the server
// offers no shared memory, as a remote display would not).
bool grab(Display* display, Drawable drawable, const XWindowAttributes& attributes, Picture& picture) {
  if (XShmQueryExtension(display)) {
    XShmSegmentInfo segment{};
    XImage* image = XShmCreateImage(display, attributes.visual, unsigned(attributes.depth), ZPixmap, nullptr, &segment,
                                    unsigned(attributes.width), unsigned(attributes.height));
    if (image) {
      bool ok = false;
      segment.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(image->height), IPC_CREAT | 0600);
      if (segment.shmid >= 0) {
        segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
        shmctl(segment.shmid, IPC_RMID, nullptr);  // gone once both sides detach
        if (segment.shmaddr != reinterpret_cast<char*>(-1)) {
          segment.readOnly = False;
          int before = xErrors;
          if (XShmAttach(display, &segment)) {
            ok = XShmGetImage(display, drawable, image, 0, 0, AllPlanes) && (XSync(display, False), xErrors == before) &&
                 toRgb(*image, *attributes.visual, picture);
            XShmDetach(display, &segment);
            XSync(display, False);
          }
          shmdt(segment.shmaddr);
        }
      }
      image->data = nullptr;
      XDestroyImage(image);
      if (ok) return true;
    }
  }
  int before = xErrors;
  XImage* image = XGetImage(display, drawable, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes,
                            ZPixmap);
  XSync(display, False);
  bool ok = image && xErrors == before && toRgb(*image, *attributes.visual, picture);
  if (image) XDestroyImage(image);
  return ok;
}

// Which parts of the window the redirect uncovered and which of those the
// application has repainted since, in cells of 8 by 8 pixels.
class Repaints {
 public:
  Repaints(int width, int height) : columns_((width + 7) / 8), rows_((height + 7) / 8), cells_(size_t(columns_) * size_t(rows_)) {}
  void exposed(int x, int y, int width, int height) { mark(x, y, width, height, kExposed); }
  void painted(int x, int y, int width, int height) { mark(x, y, width, height, kPainted); }
  bool anyExposed() const { return exposedCount_ > 0; }
  bool complete() const { return exposedCount_ > 0 && waiting_ == 0; }

 private:
  static constexpr unsigned char kExposed = 1, kPainted = 2;
  void mark(int x, int y, int width, int height, unsigned char bit) {
    int left = std::max(0, x / 8), top = std::max(0, y / 8);
    int right = std::min(columns_, (x + width + 7) / 8), bottom = std::min(rows_, (y + height + 7) / 8);
    for (int row = top; row < bottom; ++row) {
      for (int column = left; column < right; ++column) {
        unsigned char& cell = cells_[size_t(row) * size_t(columns_) + size_t(column)];
        unsigned char before = cell;
        cell |= bit;
        if (bit == kExposed && !(before & kExposed)) ++exposedCount_;
        bool wasWaiting = (before & kExposed) && !(before & kPainted);
        bool isWaiting = (cell & kExposed) && !(cell & kPainted);
        waiting_ += int(isWaiting) - int(wasWaiting);
      }
    }
  }
  int columns_, rows_;
  std::vector<unsigned char> cells_;
  int exposedCount_ = 0, waiting_ = 0;
};

// Waits while the application repaints what the redirect uncovered: until
// every uncovered part has been repainted (a busy application may take a
// while, and may paint in pieces), then until it has been quiet for a moment;
// 2 s at most in all.
void awaitRepaints(Display* display, int damageEvent, const XWindowAttributes& attributes) {
  Repaints repaints(attributes.width, attributes.height);
  auto start = Clock::now(), last = start;
  for (;;) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == Expose) {
        repaints.exposed(event.xexpose.x, event.xexpose.y, event.xexpose.width, event.xexpose.height);
      }
      if (event.type == damageEvent + XDamageNotify && repaints.anyExposed()) {
        const auto& area = reinterpret_cast<const XDamageNotifyEvent&>(event).area;
        repaints.painted(area.x, area.y, area.width, area.height);
        last = Clock::now();
      }
      if (event.type == DestroyNotify || event.type == UnmapNotify) return;
    }
    // Nothing was hidden: the pixmap already holds the whole window.
    if (!repaints.anyExposed() && Clock::now() - start >= std::chrono::milliseconds(5)) return;
    auto now = Clock::now();
    if (repaints.complete() && now - last >= kRepaintQuiet) return;
    if (now - start >= kRepaintLimit) return;
    pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
    poll(&descriptor, 1, 5);
  }
}

bool capture(Display* display, Window window, Picture& picture) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
      attributes.width <= 0 || attributes.height <= 0) {
    return false;
  }
  int compositeEvent, compositeError, damageEvent, damageError;
  if (!XCompositeQueryExtension(display, &compositeEvent, &compositeError) ||
      !XDamageQueryExtension(display, &damageEvent, &damageError)) {
    return grab(display, window, attributes, picture);  // what is on the screen, covered parts black
  }
  XSelectInput(display, window, ExposureMask | StructureNotifyMask);
  Damage damage = XDamageCreate(display, window, XDamageReportRawRectangles);
  XCompositeRedirectWindow(display, window, CompositeRedirectAutomatic);
  XSync(display, False);
  awaitRepaints(display, damageEvent, attributes);
  int before = xErrors;
  Pixmap pixmap = XCompositeNameWindowPixmap(display, window);
  XSync(display, False);
  bool ok = false;
  if (xErrors == before && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
    ok = grab(display, pixmap, attributes, picture);
  }
  XFreePixmap(display, pixmap);
  XDamageDestroy(display, damage);
  XCompositeUnredirectWindow(display, window, CompositeRedirectAutomatic);
  XSync(display, False);
  return ok && xErrors == before;
}

bool writePng(const char* path, const Picture& picture) {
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
  spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_png_file(context, file);
  // Speed over size: the file lives for one decode.
  spng_set_option(context, SPNG_IMG_COMPRESSION_LEVEL, 1);
  spng_set_option(context, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
  spng_ihdr header{};
  header.width = uint32_t(picture.width);
  header.height = uint32_t(picture.height);
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(context, &header);
  int status = spng_encode_image(context, picture.rgb.data(), picture.rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  spng_ctx_free(context);
  bool ok = status == 0 && std::fflush(file) == 0;
  ok = std::fclose(file) == 0 && ok;
  if (!ok) unlink(path);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long window = 0;
  if (!argumentsValid(argc, argv, window)) {
    std::fprintf(stderr, "usage: %s -x -o -r -t png -l<window> <path>\n", argv[0]);
    return 64;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  XSetErrorHandler(noteError);
  Picture picture;
  bool captured = capture(display, Window(window), picture);
  XCloseDisplay(display);
  if (!captured) return 1;
  return writePng(argv[7], picture) ? 0 : 1;
}
