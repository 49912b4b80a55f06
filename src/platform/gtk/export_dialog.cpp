// SPDX-License-Identifier: MIT
#include "platform/gtk/export_dialog.hpp"

#include "core/atomic_file.hpp"
#include "core/export_file.hpp"
#include "platform/gtk/compat.hpp"

namespace hottelune::gtk {

namespace {

// Holds the text to write and the reply to settle, from the moment the dialog opens until its
// response handler is disconnected.
struct pending_export {
    std::string text;
    core::reply answer;
};

void on_export_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<pending_export*>(data);
    // Cancel, a closed window and any response other than Enregistrer resolve with the not-saved
    // record rather than rejecting.
    if (response != GTK_RESPONSE_ACCEPT) {
        pending->answer.resolve(core::export_not_saved());
        gtk_widget_destroy(GTK_WIDGET(dialog));
        return;
    }
    // Read before the dialog is destroyed, because the chooser cannot be queried afterwards.
    g_autofree gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // A location with no local path, such as a remote one, yields null here, so the request is
    // rejected and nothing is written.
    if (path == nullptr) {
        pending->answer.reject("export_file : ce fichier ne peut pas être choisi");
        return;
    }
    // A write failure becomes the rejection text; on success the reply resolves with what
    // write_export answered.
    auto written = core::write_export(core::posix_file_system(), path, pending->text);
    if (!written) {
        pending->answer.reject(written.error());
        return;
    }
    pending->answer.resolve(written.value());
}

}  // namespace

void show_export_dialog(GtkWindow* window, const core::export_request& request, const core::reply& answer) {
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(request.title.c_str(), window, GTK_FILE_CHOOSER_ACTION_SAVE, "_Annuler",
                                    GTK_RESPONSE_CANCEL, "_Enregistrer", GTK_RESPONSE_ACCEPT, nullptr);
    // No handler is connected yet, so the request is rejected here directly.
    if (dialog == nullptr) {
        answer.reject("export_file : la fenêtre d'enregistrement n'a pas pu s'ouvrir");
        return;
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    // GTK asks before replacing an existing file, so write_export only sees a path whose
    // replacement the user has confirmed.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    // The Documents directory may be unset on a system without XDG user directories; the home
    // directory is used then.
    const gchar* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog),
                                        documents != nullptr ? documents : g_get_home_dir());
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), request.suggested_name.c_str());
    // The reply lives as long as the handler: a dialog destroyed without a response drops it,
    // which rejects the request instead of leaving it unanswered.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_export_response), new pending_export{request.text, answer},
        [](gpointer data, GClosure*) { delete static_cast<pending_export*>(data); }, G_CONNECT_DEFAULT);
    gtk_widget_show_all(dialog);
}

}  // namespace hottelune::gtk
