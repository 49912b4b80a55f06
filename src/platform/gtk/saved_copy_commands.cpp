// SPDX-License-Identifier: MIT
#include "platform/gtk/saved_copy_commands.hpp"

#include <glib.h>

#include <optional>
#include <utility>

#include "core/atomic_file.hpp"
#include "core/export_file.hpp"
#include "core/saved_copies.hpp"
#include "platform/gtk/compat.hpp"
#include "platform/gtk/owned.hpp"

namespace hottelune::gtk {

namespace {

/// One queued command of the durable copy.
struct job {
    std::shared_ptr<core::saved_copies> copies;
    std::string command;
    nlohmann::json args;
    core::reply answer;
    // Stays empty until `perform` sets it. `deliver` dereferences it without a check, so it must
    // be filled before the job is handed back.
    std::optional<core::result<nlohmann::ordered_json>> outcome;
    main_context_ref context;
};

// Runs on the main context. It takes ownership of the job allocated by the command handler,
// answers the page and frees the job there, so the reply is released on that context too.
gboolean deliver(gpointer data) {
    std::unique_ptr<job> done(static_cast<job*>(data));
    auto& outcome = *done->outcome;
    if (outcome) {
        done->answer.resolve(outcome.value());
    } else {
        done->answer.reject(outcome.error());
    }
    return G_SOURCE_REMOVE;
}

// Runs on the pool's single thread. `g_get_real_time` counts microseconds, so dividing by 1000
// passes the current time in milliseconds: 2 500 µs becomes 2.
void perform(gpointer data, gpointer /*pool_data*/) {
    auto* work = static_cast<job*>(data);
    try {
        work->outcome =
            core::run_saved_copy_command(*work->copies, work->command, work->args, g_get_real_time() / 1000);
    } catch (const std::exception& error) {
        // A thrown exception still answers the page: the failure text is the command name, " : ",
        // then the exception's message.
        work->outcome = core::fail(work->command + " : " + error.what());
    }
    // From here the job belongs to `deliver`, which frees it, so this thread must not touch `work`
    // afterwards.
    g_main_context_invoke(work->context.get(), deliver, work);
}

/// Owns the thread: one worker, so that jobs run strictly in the order they were pushed.
struct saved_copy_worker {
    std::shared_ptr<core::saved_copies> copies;
    main_context_ref context;
    // Created with one thread at most and not exclusive. Each push queues a `job` that `perform`
    // receives.
    GThreadPool* pool;

    explicit saved_copy_worker(const std::string& root)
        : copies(std::make_shared<core::saved_copies>(root)),
          context(main_context_ref::adopt(g_main_context_ref_thread_default())) {
        pool = g_thread_pool_new_full(perform, nullptr, nullptr, 1, FALSE, nullptr);
    }
    // Not immediate, and waiting: jobs already queued still run before this returns.
    ~saved_copy_worker() {
        // Copies already asked for are finished before the process ends: they are the user's data.
        g_thread_pool_free(pool, FALSE, TRUE);
    }
    saved_copy_worker(const saved_copy_worker&) = delete;
    saved_copy_worker& operator=(const saved_copy_worker&) = delete;
};

// The text to write and the page's reply, kept for the dialog's response handler. The handler's
// destroy notify frees it.
struct pending_export {
    std::string text;
    core::reply answer;
};

void on_export_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<pending_export*>(data);
    // Cancel, closing the dialog or any other response counts as not saved, which resolves rather
    // than rejects.
    if (response != GTK_RESPONSE_ACCEPT) {
        pending->answer.resolve(core::export_not_saved());
        gtk_widget_destroy(GTK_WIDGET(dialog));
        return;
    }
    // Read before the dialog is destroyed, since the chooser goes with it.
    g_autofree gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // No local path could be given for the chosen file.
    if (path == nullptr) {
        pending->answer.reject("export_file : ce fichier ne peut pas être choisi");
        return;
    }
    auto written = core::write_export(core::posix_file_system(), path, pending->text);
    if (!written) {
        pending->answer.reject(written.error());
        return;
    }
    pending->answer.resolve(written.value());
}

}  // namespace

// One worker is shared by all three handlers and lives as long as any of them, so its destructor
// waits for the last queued copy.
void add_saved_copy_commands(core::bridge_dispatcher& dispatcher, const std::string& root) {
    auto worker = std::make_shared<saved_copy_worker>(root);
    for (const std::string_view name :
         {core::saved_copy_write_command, core::saved_copy_read_command, core::set_aside_write_command}) {
        dispatcher.add_command(
            std::string(name), true, [worker, name](const nlohmann::json& args, const core::reply& answer) {
                // Freed by `deliver` once the answer is sent.
                auto* work =
                    new job{worker->copies, std::string(name), args, answer, std::nullopt, worker->context};
                g_thread_pool_push(worker->pool, work, nullptr);
            });
    }
}

void add_export_command(core::bridge_dispatcher& dispatcher, GtkWindow* window) {
    dispatcher.add_command(
        std::string(core::export_file_command), true,
        [window](const nlohmann::json& args, const core::reply& answer) {
            // A malformed request is rejected before any dialog opens.
            auto request = core::read_export_request(args);
            if (!request) {
                answer.reject(request.error());
                return;
            }
            GtkWidget* dialog = gtk_file_chooser_dialog_new(
                request.value().title.c_str(), window, GTK_FILE_CHOOSER_ACTION_SAVE, "_Annuler",
                GTK_RESPONSE_CANCEL, "_Enregistrer", GTK_RESPONSE_ACCEPT, nullptr);
            if (dialog == nullptr) {
                answer.reject("export_file : la fenêtre d'enregistrement n'a pas pu s'ouvrir");
                return;
            }
            gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
            // GTK asks the user before replacing an existing file, so the writer is not the one to
            // ask.
            gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
            // Opens in the user's documents folder, or in the home folder where none is set.
            const gchar* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog),
                                                documents != nullptr ? documents : g_get_home_dir());
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog),
                                              request.value().suggested_name.c_str());
            // The reply lives as long as the handler: a dialog destroyed without a response drops
            // it, which rejects the request instead of leaving it unanswered.
            g_signal_connect_data(
                dialog, "response", G_CALLBACK(on_export_response),
                new pending_export{std::move(request.value().text), answer},
                [](gpointer data, GClosure*) { delete static_cast<pending_export*>(data); },
                G_CONNECT_DEFAULT);
            // The handler returns at once; the answer comes later, from `on_export_response` or
            // from dropping the reply.
            gtk_widget_show_all(dialog);
        });
}

}  // namespace hottelune::gtk
