// SPDX-License-Identifier: MIT
#include "core/credential_commands.hpp"

#include <string>

namespace hottelune::core {

// A store failure becomes the refusal "token_load : <why>". A successful load with nothing stored
// answers {"token": null}, so the page can tell "no token" apart from "store unreachable".
result<nlohmann::ordered_json> load_token(credential_store& store) {
    auto loaded = store.load();
    if (!loaded) return refused(token_load_command, loaded.error());
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["token"] =
        loaded.value() ? nlohmann::ordered_json(*loaded.value()) : nlohmann::ordered_json(nullptr);
    return answer;
}

result<nlohmann::ordered_json> store_token(credential_store& store, const nlohmann::json& args) {
    const std::string_view command = token_store_command;
    // The is_object and contains checks come first because reading a missing key through a const
    // json's operator[] is undefined in nlohmann::json. A non-object, or one without "token",
    // yields null here and so the "jeton absent" refusal.
    const auto* token = args.is_object() && args.contains("token") ? &args["token"] : nullptr;
    if (token == nullptr || !token->is_string()) return refused(command, "jeton absent");
    const auto& text = token->get_ref<const std::string&>();
    if (text.empty()) return refused(command, "jeton vide");
    // The stores keep NUL-terminated texts: a NUL inside would silently cut the token short.
    if (text.find('\0') != std::string::npos) return refused(command, "jeton invalide");
    auto stored = store.store(text);
    if (!stored) return refused(command, stored.error());
    return nlohmann::ordered_json(nullptr);
}

// By the store's contract, clearing when nothing is stored succeeds, so this also answers null.
result<nlohmann::ordered_json> clear_token(credential_store& store) {
    auto cleared = store.clear();
    if (!cleared) return refused(token_clear_command, cleared.error());
    return nlohmann::ordered_json(nullptr);
}

}  // namespace hottelune::core
