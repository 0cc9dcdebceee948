#include "shell/shell.hpp"

#include <gtk/gtk.h>

namespace velm::shell {

void show_failure_dialog(std::string_view title, std::string_view headline, std::string_view details,
                         std::string_view button) {
    if (!gdk_display_get_default())
        return;
    const std::string headline_text(headline);
    const std::string details_text(details);
    const std::string title_text(title);
    const std::string button_text(button);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                               headline_text.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", details_text.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), button_text.c_str(), GTK_RESPONSE_CLOSE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    gtk_window_set_title(GTK_WINDOW(dialog), title_text.c_str());
    // Nothing else of the application is on the screen: the dialog must not hide behind a window.
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    (void)gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending())
        gtk_main_iteration();
}

} // namespace velm::shell
