// A GTK 3 window for the real-desktop tests.
//
//   orvik_gtk_test_window [--title TEXT] [--class NAME] [--canvas-only]
//
// --class sets the window's class (WM_CLASS), which is what a desktop entry's
// StartupWMClass names; --canvas-only leaves out every widget but the canvas
// (a page with little to read).
//
// Widgets: a button "Count", a click area (a label that counts the button
// presses that reach it), an entry, a spin button (0..100), a scale
// (0..100), a scrolled list of 40 rows and a canvas: a focusable drawing
// area shown to accessibility as a web page (an address, no text) whose
// selection it cannot see, and which Control+C copies ("canvas selection").
// Each change is one line on standard output ("count 1", "press 1 2"
// (button, click count), "activate <text>", "scale 57", "scrolled 120",
// "copied", "closed"), flushed at once.
//
// Lines on standard input:
//   close-on-expose close the window, without painting it, the next time the
//                   X server exposes it (a capture that makes it repaint
//                   finds it gone)
//   focus-canvas    give the canvas the keyboard focus ("canvas focused")
//   add-first TEXT  put a button labelled TEXT first in the window ("added TEXT")
//   remove-first    remove that button ("removed")
//   quit            close the window
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace {

GtkWidget* window = nullptr;
GtkWidget* canvas = nullptr;
GtkWidget* box = nullptr;
GtkWidget* first = nullptr;
bool closeOnExpose = false;
int count = 0;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void close() {
  if (!window) return;
  GtkWidget* closing = window;
  window = nullptr;
  gtk_widget_destroy(closing);
  say("closed");
  gtk_main_quit();
}

// Sees the X events of the window before GTK does: an armed window closes
// before the repaint the exposure would bring.
GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer) {
  auto* event = static_cast<XEvent*>(native);
  if (!closeOnExpose || event->type != Expose) return GDK_FILTER_CONTINUE;
  closeOnExpose = false;
  g_idle_add_full(G_PRIORITY_HIGH, [](gpointer) -> gboolean { close(); return G_SOURCE_REMOVE; }, nullptr, nullptr);
  return GDK_FILTER_REMOVE;
}

gboolean commandArrived(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status != G_IO_STATUS_NORMAL) {
    close();  // our test went away
    return G_SOURCE_REMOVE;
  }
  std::string command(line, length);
  g_free(line);
  while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
  if (command == "close-on-expose") {
    closeOnExpose = true;
    say("armed");
  } else if (command == "focus-canvas") {
    gtk_widget_grab_focus(canvas);
    say(gtk_widget_has_focus(canvas) ? "canvas focused" : "canvas not focused");
  } else if (command.rfind("add-first ", 0) == 0 && !first) {
    first = gtk_button_new_with_label(command.substr(10).c_str());
    gtk_box_pack_start(GTK_BOX(box), first, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box), first, 0);
    gtk_widget_show(first);
    say("added " + command.substr(10));
  } else if (command == "remove-first" && first) {
    gtk_widget_destroy(std::exchange(first, nullptr));
    say("removed");
  } else if (command == "quit") {
    close();
  }
  return G_SOURCE_CONTINUE;
}

// The canvas is a web page to accessibility: a document with an address
// (and no text interface), as browsers present their pages.
constexpr const char* kCanvasAddress = "https://pages.example/canvas";

struct CanvasAccessible {
  GtkWidgetAccessible parent;
};
struct CanvasAccessibleClass {
  GtkWidgetAccessibleClass parent_class;
};
void canvas_accessible_document_init(AtkDocumentIface* iface) {
  iface->get_document_attribute_value = [](AtkDocument*, const gchar* name) -> const gchar* {
    return g_strcmp0(name, "DocURL") == 0 ? kCanvasAddress : nullptr;
  };
}
G_DEFINE_TYPE_WITH_CODE(CanvasAccessible, canvas_accessible, GTK_TYPE_WIDGET_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_DOCUMENT, canvas_accessible_document_init))
void canvas_accessible_init(CanvasAccessible*) {}
void canvas_accessible_class_init(CanvasAccessibleClass*) {}

struct Canvas {
  GtkDrawingArea parent;
};
struct CanvasClass {
  GtkDrawingAreaClass parent_class;
};
G_DEFINE_TYPE(Canvas, canvas, GTK_TYPE_DRAWING_AREA)
void canvas_init(Canvas*) {}
void canvas_class_init(CanvasClass* type) {
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(type), canvas_accessible_get_type());
}

void addWidgets(GtkWidget* box) {
  GtkWidget* button = gtk_button_new_with_label("Count");
  g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer) { say("count " + std::to_string(++count)); }),
                   nullptr);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);

  GtkWidget* area = gtk_event_box_new();
  gtk_widget_set_size_request(area, -1, 60);
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new("Click area"));
  g_signal_connect(area, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer) -> gboolean {
    int clicks = event->type == GDK_3BUTTON_PRESS ? 3 : event->type == GDK_2BUTTON_PRESS ? 2 : 1;
    say("press " + std::to_string(event->button) + " " + std::to_string(clicks));
    return TRUE;
  }), nullptr);
  gtk_box_pack_start(GTK_BOX(box), area, FALSE, FALSE, 0);

  GtkWidget* entry = gtk_entry_new();
  g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkEntry* e, gpointer) {
    say(std::string("activate ") + gtk_entry_get_text(e));
  }), nullptr);
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);

  GtkWidget* spin = gtk_spin_button_new_with_range(0, 100, 1);
  gtk_box_pack_start(GTK_BOX(box), spin, FALSE, FALSE, 0);

  GtkWidget* scale = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1);
  gtk_scale_set_draw_value(GTK_SCALE(scale), FALSE);
  g_signal_connect(scale, "value-changed", G_CALLBACK(+[](GtkRange* range, gpointer) {
    say("scale " + std::to_string(std::lround(gtk_range_get_value(range))));
  }), nullptr);
  gtk_box_pack_start(GTK_BOX(box), scale, FALSE, FALSE, 0);

  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_size_request(scrolled, -1, 160);
  GtkWidget* list = gtk_list_box_new();
  for (int i = 1; i <= 40; ++i) {
    gtk_container_add(GTK_CONTAINER(list), gtk_label_new(("Row " + std::to_string(i)).c_str()));
  }
  gtk_container_add(GTK_CONTAINER(scrolled), list);
  g_signal_connect(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled)), "value-changed",
                   G_CALLBACK(+[](GtkAdjustment* adjustment, gpointer) {
                     say("scrolled " + std::to_string(std::lround(gtk_adjustment_get_value(adjustment))));
                   }),
                   nullptr);
  gtk_box_pack_start(GTK_BOX(box), scrolled, TRUE, TRUE, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const char* title = "Orvik Test Window";
  const char* windowClass = nullptr;
  bool canvasOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (i + 1 < argc && std::strcmp(argv[i], "--title") == 0) title = argv[i + 1];
    if (i + 1 < argc && std::strcmp(argv[i], "--class") == 0) windowClass = argv[i + 1];
    if (std::strcmp(argv[i], "--canvas-only") == 0) canvasOnly = true;
  }
  if (windowClass) g_set_prgname(windowClass);
  gtk_init(&argc, &argv);
  if (windowClass) gdk_set_program_class(windowClass);
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 560);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
    close();
    return TRUE;
  }), nullptr);

  box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_container_add(GTK_CONTAINER(window), box);

  if (!canvasOnly) addWidgets(box);

  canvas = GTK_WIDGET(g_object_new(canvas_get_type(), nullptr));
  atk_object_set_role(gtk_widget_get_accessible(canvas), ATK_ROLE_DOCUMENT_WEB);
  gtk_widget_set_size_request(canvas, -1, canvasOnly ? 200 : 24);
  gtk_widget_set_can_focus(canvas, TRUE);
  g_signal_connect(canvas, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer) -> gboolean {
    bool copy = (event->state & GDK_CONTROL_MASK) && (event->keyval == GDK_KEY_c || event->keyval == GDK_KEY_C);
    if (!copy) return FALSE;
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "canvas selection", -1);
    say("copied");
    return TRUE;
  }), nullptr);
  gtk_box_pack_start(GTK_BOX(box), canvas, FALSE, FALSE, 0);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), commandArrived, nullptr);

  gtk_widget_show_all(window);
  gdk_window_add_filter(gtk_widget_get_window(window), filter, nullptr);
  say("ready");
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
