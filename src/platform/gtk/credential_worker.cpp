// SPDX-License-Identifier: MIT
#include "platform/gtk/credential_worker.hpp"

#include <optional>
#include <utility>

#include "core/credential_commands.hpp"

namespace hottelune::gtk {

namespace {

struct job {
    std::shared_ptr<core::credential_store> store;
    std::string command;
    nlohmann::json args;
    credential_worker::answer_handler on_answer;
    std::optional<core::result<nlohmann::ordered_json>> answer;
    GMainContext* context;
};

gboolean deliver(gpointer data) {
    std::unique_ptr<job> done(static_cast<job*>(data));
    done->on_answer(std::move(*done->answer));
    g_main_context_unref(done->context);
    return G_SOURCE_REMOVE;
}

void perform(gpointer data, gpointer /*pool_data*/) {
    auto* work = static_cast<job*>(data);
    work->answer = core::run_credential_command(*work->store, work->command, work->args);
    // The arguments may hold the token: do not keep them longer than the call.
    work->args = nullptr;
    g_main_context_invoke(work->context, deliver, work);
}

void drop(gpointer data) {
    auto* dropped = static_cast<job*>(data);
    g_main_context_unref(dropped->context);
    delete dropped;
}

}  // namespace

credential_worker::credential_worker(std::shared_ptr<core::credential_store> store)
    : m_store(std::move(store)), m_context(g_main_context_ref_thread_default()) {
    // One thread: the pool then takes its jobs strictly in the order they were pushed.
    m_pool = g_thread_pool_new_full(perform, nullptr, drop, 1, FALSE, nullptr);
}

credential_worker::~credential_worker() {
    g_thread_pool_free(m_pool, TRUE, FALSE);
    g_main_context_unref(m_context);
}

void credential_worker::run(std::string command, nlohmann::json args, answer_handler on_answer) {
    auto* work = new job{m_store, std::move(command), std::move(args), std::move(on_answer), std::nullopt,
                         g_main_context_ref(m_context)};
    g_thread_pool_push(m_pool, work, nullptr);
}

void add_credential_commands(core::bridge_dispatcher& dispatcher, std::shared_ptr<credential_worker> worker) {
    for (const std::string_view name : {core::token_load_command, core::token_store_command, core::token_clear_command}) {
        dispatcher.add_command(std::string(name), true, [worker, name](const nlohmann::json& args, const core::reply& answer) {
            worker->run(std::string(name), args, [answer](core::result<nlohmann::ordered_json> outcome) {
                if (outcome) {
                    answer.resolve(outcome.value());
                } else {
                    answer.reject(outcome.error());
                }
            });
        });
    }
}

}  // namespace hottelune::gtk
