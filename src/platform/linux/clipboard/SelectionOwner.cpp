/*
 * Owns the X CLIPBOARD selection for this process on its own display connection and worker thread.
 * own() hands data to the thread through mutex_ and an eventfd, then waits up to a second; the
 * thread takes a server time stamp, claims the selection, and answers when XFixes reports the
 * owner change, with the count of owner changes seen so far. Meanwhile the thread answers
 * SelectionRequest events from data_, sending large data in INCR chunks, and drops data_ when
 * another client takes the selection. mutex_ guards the state both the caller and the thread
 * touch.
 */
#include "platform/linux/clipboard/SelectionOwner.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>

namespace orvik::linux_clipboard {
namespace {

constexpr auto kOwnWait = std::chrono::seconds(1);

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// Data above this goes out in INCR chunks of this size: well inside the
// server's largest request.
size_t chunkLimit(Display* display) {
  // Request sizes are in 4-byte units; the chunk is half that in bytes, capped at 256 KiB. A plain
  // limit of 65535 units gives 131070 bytes; an extended limit of millions of units gives 262144.
  // Without BIG-REQUESTS the extended size reads 0.
  long maximum = XExtendedMaxRequestSize(display);
  if (maximum == 0) maximum = XMaxRequestSize(display);
  return std::min<size_t>(static_cast<size_t>(maximum) * 4 / 2, 256 * 1024);
}

}  // namespace

struct SelectionOwner::Transfer {
  Window requestor;
  Atom property;
  Atom type;
  std::string bytes;
  size_t offset = 0;
};

std::unique_ptr<SelectionOwner> SelectionOwner::open() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  int fixesEvent = 0, fixesError = 0;
  if (!XFixesQueryExtension(display, &fixesEvent, &fixesError)) {
    XCloseDisplay(display);
    return nullptr;
  }
  // An unmapped input-only window is enough to own a selection and receive property events.
  Window window = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                0, nullptr);
  XSelectInput(display, window, PropertyChangeMask);
  XFixesSelectSelectionInput(display, DefaultRootWindow(display), atom(display, "CLIPBOARD"),
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  // Syncs so the event selections are in place before the thread starts reading.
  XSync(display, False);
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return std::unique_ptr<SelectionOwner>(new SelectionOwner(display, window, fixesEvent, wake));
}

SelectionOwner::SelectionOwner(Display* display, Window window, int fixesEvent, int wake)
    : display_(display), window_(window), fixesEvent_(fixesEvent), wake_(wake) {
  thread_ = std::thread([this] { run(); });
}

SelectionOwner::~SelectionOwner() {
  // The eventfd write wakes the thread out of poll; it is joined before the display closes, since
  // it uses the connection.
  stopping_ = true;
  uint64_t one = 1;
  if (::write(wake_, &one, sizeof one) < 0) {
  }
  thread_.join();
  ::close(wake_);
  XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

std::optional<int64_t> SelectionOwner::own(ClipboardData data) {
  std::unique_lock lock(mutex_);
  // Each call gets a serial; a newer call replaces an unserved command, and its answer also
  // releases the older waiter, since answers are compared with >=.
  uint64_t serial = ++commandSerial_;
  command_ = std::move(data);
  uint64_t one = 1;
  if (::write(wake_, &one, sizeof one) < 0) return std::nullopt;
  // None when the write or the one-second wait fails, or when the selection was not taken (answer_
  // reset).
  if (!done_.wait_for(lock, kOwnWait, [&] { return answeredSerial_ >= serial; })) return std::nullopt;
  return answer_;
}

std::optional<ClipboardData> SelectionOwner::owned() const {
  std::lock_guard lock(mutex_);
  // A copy: empty once another client took the selection.
  return data_;
}

void SelectionOwner::run() {
  while (!stopping_) {
    // Xlib may already hold read events in its queue that poll would not report, so they are
    // drained first.
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      handle(event);
    }
    std::array<pollfd, 2> watched{{{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}}};
    // A failed poll, such as one interrupted by a signal, just loops.
    if (::poll(watched.data(), watched.size(), -1) < 0) continue;
    if (watched[1].revents & POLLIN) {
      uint64_t count = 0;
      // Reading resets the eventfd counter, so several own() writes lead to one serve of the
      // latest command.
      if (::read(wake_, &count, sizeof count) < 0) {
      }
      serveCommand();
    }
  }
}

void SelectionOwner::serveCommand() {
  std::optional<ClipboardData> data;
  uint64_t serial = 0;
  {
    std::lock_guard lock(mutex_);
    if (!command_) return;
    data = std::move(command_);
    command_.reset();
    serial = commandSerial_;
  }
  // A real time stamp (ICCCM): the time of a property change on our window.
  Atom stamp = atom(display_, "_ORVIK_TIME");
  // Appending zero bytes changes nothing but still makes the server send a PropertyNotify carrying
  // its time.
  XChangeProperty(display_, window_, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  // XIfEvent blocks until that event and leaves other events queued for run() to handle.
  XIfEvent(
      display_, &event,
      [](Display*, XEvent* e, XPointer arg) -> Bool {
        return e->type == PropertyNotify && e->xproperty.atom == *reinterpret_cast<Atom*>(arg);
      },
      reinterpret_cast<XPointer>(&stamp));
  Time now = event.xproperty.time;
  Atom clipboard = atom(display_, "CLIPBOARD");
  XSetSelectionOwner(display_, clipboard, window_, now);
  // Reading the owner back confirms the claim; a later time stamp held by another client makes it
  // fail.
  bool ours = XGetSelectionOwner(display_, clipboard) == window_;
  std::lock_guard lock(mutex_);
  if (!ours) {
    answeredSerial_ = serial;
    answer_.reset();
    done_.notify_all();
    return;
  }
  data_ = std::move(data);
  ownedSince_ = now;
  // awaitedNotify_ lets handle() tell our own XFixes notify apart from another owner's.
  awaitedNotify_ = now;
  awaitedSerial_ = serial;  // answered when XFixes reports the change
}

void SelectionOwner::handle(XEvent& event) {
  if (event.type == fixesEvent_ + XFixesSelectionNotify) {
    const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
    // Every owner change is counted, ours or not, so the answer is the change count at the moment
    // we became owner.
    int64_t count = ++changes_;
    std::lock_guard lock(mutex_);
    if (awaitedSerial_ != 0 && notify.owner == window_ && notify.selection_timestamp == awaitedNotify_) {
      answeredSerial_ = awaitedSerial_;
      awaitedSerial_ = 0;
      answer_ = count;
      done_.notify_all();
    }
    return;
  }
  switch (event.type) {
    case SelectionClear: {
      std::lock_guard lock(mutex_);
      // A clear stamped before our latest claim is stale: with ownedSince_ at 200, a clear at 150
      // keeps the data.
      if (event.xselectionclear.time == CurrentTime || event.xselectionclear.time >= ownedSince_) data_.reset();
      break;
    }
    case SelectionRequest: answer(event.xselectionrequest); break;
    case PropertyNotify:
      // A deleted property is an INCR requestor asking for the next chunk.
      if (event.xproperty.state == PropertyDelete) continueTransfer(event.xproperty);
      break;
    default: break;
  }
}

void SelectionOwner::answer(const XSelectionRequestEvent& request) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = display_;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  // None tells the requestor the conversion was refused; it stays so unless a branch below writes
  // data.
  reply.property = None;
  // Obsolete clients name no property: the target is the property then.
  Atom property = request.property == None ? request.target : request.property;
  std::optional<ClipboardData> data;
  Time since = CurrentTime;
  {
    std::lock_guard lock(mutex_);
    data = data_;
    since = ownedSince_;
  }
  char* name = XGetAtomName(display_, request.target);
  std::string target = name ? name : "";
  if (name) XFree(name);
  // Requests older than our claim, for another selection, or while nothing is owned are refused.
  bool current = request.time == CurrentTime || request.time >= since;
  if (data && current && request.selection == atom(display_, "CLIPBOARD")) {
    if (target == "TARGETS") {
      // TARGETS lists the two meta targets first, then every data target in the item's order.
      std::vector<Atom> atoms{atom(display_, "TARGETS"), atom(display_, "TIMESTAMP")};
      for (const auto& [type, _] : *data) atoms.push_back(atom(display_, type.c_str()));
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
      reply.property = property;
    } else if (target == "TIMESTAMP") {
      // Format 32 properties are passed to Xlib as longs, even where long is 64 bits.
      long stamp = static_cast<long>(since);
      XChangeProperty(display_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&stamp), 1);
      reply.property = property;
    } else {
      for (const auto& [type, bytes] : *data) {
        if (type == target && sendData(request, property, target, bytes)) reply.property = property;
      }
    }
  }
  XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(display_);
}

bool SelectionOwner::sendData(const XSelectionRequestEvent& request, Atom property, const std::string& target,
                              const std::string& bytes) {
  // STRING and TEXT are written with type STRING; any other target is written under its own atom.
  Atom type = target == "STRING" || target == "TEXT" ? XA_STRING : request.target;
  // With a 131070-byte limit, 300000 bytes go out as INCR: chunks of 131070, 131070 and 37860
  // bytes follow the first three deletes, and the fourth delete gets the empty end chunk.
  if (bytes.size() <= chunkLimit(display_)) {
    XChangeProperty(display_, request.requestor, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    return true;
  }
  // INCR: announce the size; each time the requestor deletes the property,
  // the next chunk follows; an empty chunk ends it.
  XSelectInput(display_, request.requestor, PropertyChangeMask);
  long size = static_cast<long>(bytes.size());
  XChangeProperty(display_, request.requestor, property, atom(display_, "INCR"), 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&size), 1);
  // The bytes are copied into the transfer, so a later own() does not change data already being
  // sent.
  transfers_.push_back(std::make_unique<Transfer>(Transfer{request.requestor, property, type, bytes}));
  return true;
}

void SelectionOwner::continueTransfer(const XPropertyEvent& event) {
  auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const auto& transfer) {
    return transfer->requestor == event.window && transfer->property == event.atom;
  });
  if (it == transfers_.end()) return;
  Transfer& transfer = **it;
  size_t length = std::min(chunkLimit(display_), transfer.bytes.size() - transfer.offset);
  XChangeProperty(display_, transfer.requestor, transfer.property, transfer.type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(transfer.bytes.data() + transfer.offset),
                  static_cast<int>(length));
  transfer.offset += length;
  if (length == 0) {
    // The empty chunk went out: done with this requestor.
    bool another = std::count_if(transfers_.begin(), transfers_.end(),
                                 [&](const auto& t) { return t->requestor == transfer.requestor; }) > 1;
    if (!another) XSelectInput(display_, transfer.requestor, NoEventMask);
    transfers_.erase(it);
  }
  XFlush(display_);
}

}  // namespace orvik::linux_clipboard
