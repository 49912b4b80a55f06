// SPDX-License-Identifier: MIT
#include "secret_store.hpp"

#include <libsecret/secret.h>

#include <utility>

namespace hottelune::gtk {

namespace {

constexpr const char* kind_attribute = "kind";
constexpr const char* kind_value = "organizer-token";
constexpr const char* item_label = "Hottelune : jeton de l'organisateur";

// The schema's name is stored with the item as its "xdg:schema" attribute and matched on lookup,
// so items of other applications (or of another build with another identifier) are never read.
SecretSchema schema_for(const std::string& app_id) {
    SecretSchema schema{};
    schema.name = app_id.c_str();
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {kind_attribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
}

struct error_handle {
    GError* error = nullptr;
    ~error_handle() { g_clear_error(&error); }
};

core::failure failure_from(const GError* error) {
    // libsecret's messages name the bus, the service or the collection, never the secret.
    std::string message = "trousseau de clés indisponible";
    if (error != nullptr && error->message != nullptr) message += std::string(" (") + error->message + ")";
    return core::failure{std::move(message)};
}

}  // namespace

secret_store::secret_store(std::string app_id) : m_app_id(std::move(app_id)) {}

core::result<std::optional<std::string>> secret_store::load() {
    const SecretSchema schema = schema_for(m_app_id);
    error_handle failed;
    gchar* secret =
        secret_password_lookup_sync(&schema, nullptr, &failed.error, kind_attribute, kind_value, nullptr);
    if (failed.error != nullptr) return failure_from(failed.error);
    if (secret == nullptr) return std::optional<std::string>{};
    std::optional<std::string> token{std::string(secret)};
    secret_password_free(secret);  // wipes the copy libsecret kept
    return token;
}

core::status secret_store::store(std::string_view token) {
    const SecretSchema schema = schema_for(m_app_id);
    const std::string text(token);
    error_handle failed;
    const gboolean stored =
        secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, item_label, text.c_str(), nullptr,
                                   &failed.error, kind_attribute, kind_value, nullptr);
    if (!stored) return failure_from(failed.error);
    return {};
}

core::status secret_store::clear() {
    const SecretSchema schema = schema_for(m_app_id);
    error_handle failed;
    // FALSE without an error only means that there was nothing to remove.
    secret_password_clear_sync(&schema, nullptr, &failed.error, kind_attribute, kind_value, nullptr);
    if (failed.error != nullptr) return failure_from(failed.error);
    return {};
}

}  // namespace hottelune::gtk
