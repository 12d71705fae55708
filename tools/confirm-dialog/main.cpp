// The desktop's confirmation prompt for signing with a passkey: a small GTK
// window that shows the reason and waits for the user.
//
//   orvik_confirm_dialog <reason>
//
// Exit status: 0 the user allowed, 1 the user pressed Cancel, 2 the window
// was closed (Escape or the window manager), 3 there is no display to ask on,
// 64 usage.
#include <gtk/gtk.h>

#include <cstdio>

namespace {

constexpr int kAllowed = 0;
constexpr int kCancelled = 1;
constexpr int kClosed = 2;
constexpr int kNoDisplay = 3;
constexpr int kUsage = 64;

int outcome = kClosed;
bool answered = false;

// The first answer counts: the dialog may report more responses while it
// goes away.
void finish(int code) {
  if (answered) return;
  answered = true;
  outcome = code;
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::fputs("usage: orvik_confirm_dialog <reason>\n", stderr);
    return kUsage;
  }
  const char* reason = argv[1];
  // Named before the toolkit starts, so the accessibility bus knows it so.
  g_set_prgname("orvik-confirm");
  g_set_application_name("orvik-confirm");
  if (!gtk_init_check(&argc, &argv)) return kNoDisplay;

  // Cancel is the default: Enter alone never allows.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                             "Allow signing with your passkey?");
  gtk_window_set_title(GTK_WINDOW(dialog), "Confirm passkey use");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", reason);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Allow", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);

  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer) {
                     if (response == GTK_RESPONSE_ACCEPT) {
                       finish(kAllowed);
                     } else if (response == GTK_RESPONSE_DELETE_EVENT) {
                       finish(kClosed);
                     } else {
                       finish(kCancelled);
                     }
                   }),
                   nullptr);
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  gtk_main();
  gtk_widget_destroy(dialog);
  return outcome;
}
