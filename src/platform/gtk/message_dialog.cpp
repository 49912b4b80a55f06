// SPDX-License-Identifier: MIT
#include "platform/gtk/message_dialog.hpp"

#include <optional>
#include <string>

#include "platform/gtk/compat.hpp"

namespace hottelune::gtk {

namespace {

struct pending_dialog {
    core::dialog_request request;
    core::reply answer;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    const auto* pending = static_cast<pending_dialog*>(data);
    // Button i answers response i; GTK's own responses (all negative) mean a dismissal.
    const auto pressed =
        response >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(response)) : std::nullopt;
    pending->answer.resolve(core::dialog_answer(pending->request, pressed));
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

GtkMessageType message_type(const std::string& kind) {
    if (kind == "warning") return GTK_MESSAGE_WARNING;
    if (kind == "error") return GTK_MESSAGE_ERROR;
    return GTK_MESSAGE_INFO;
}

}  // namespace

void show_message_dialog(GtkWindow* parent, const core::dialog_request& request, const core::reply& answer) {
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        message_type(request.kind), GTK_BUTTONS_NONE, "%s", request.message.c_str());
    if (dialog == nullptr) {
        answer.reject("message_dialog: the dialog could not be created");
        return;
    }
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    // GTK lays the affirmative button last (rightmost); the cancel button goes first.
    for (std::size_t i = request.buttons.size(); i-- > 0;) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), request.buttons[i].c_str(), static_cast<gint>(i));
    }
    // Enter chooses the default button; the destructive button is drawn in the theme's warning style.
    const auto chosen_by_enter = static_cast<gint>(core::dialog_default_button(request));
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), chosen_by_enter);
    if (request.destructive) {
        GtkWidget* confirm = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 0);
        if (confirm != nullptr)
            gtk_style_context_add_class(gtk_widget_get_style_context(confirm),
                                        GTK_STYLE_CLASS_DESTRUCTIVE_ACTION);
    }
    // The focus starts on the default button too: Space would otherwise press the first one.
    GtkWidget* default_button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), chosen_by_enter);
    if (default_button != nullptr) gtk_widget_grab_focus(default_button);
    // The reply lives as long as the handler: a dialog destroyed without a response (its window
    // closing) drops it, which rejects the request instead of leaving it unanswered.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_response), new pending_dialog{request, answer},
        [](gpointer data, GClosure*) { delete static_cast<pending_dialog*>(data); }, G_CONNECT_DEFAULT);
    gtk_widget_show_all(dialog);
}

}  // namespace hottelune::gtk
