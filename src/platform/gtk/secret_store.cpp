// SPDX-License-Identifier: MIT
#include "secret_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <utility>

#include "platform/gtk/owned.hpp"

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

core::failure failure_from(const GError* error) {
    // libsecret's messages name the bus, the service or the collection, never the secret.
    std::string message = "trousseau de clés indisponible";
    if (error != nullptr && error->message != nullptr) message += std::string(" (") + error->message + ")";
    return core::failure{std::move(message)};
}

}  // namespace

/// Makes a fresh cancellable the store's current one for the length of one call.
class secret_store::call_guard {
public:
    explicit call_guard(secret_store& store)
        : m_store(store), m_cancellable(object_ref<GCancellable>::adopt(g_cancellable_new())) {
        const std::lock_guard lock(m_store.m_mutex);
        m_store.m_current = m_cancellable.get();
    }
    ~call_guard() {
        const std::lock_guard lock(m_store.m_mutex);
        m_store.m_current = nullptr;
    }
    call_guard(const call_guard&) = delete;
    call_guard& operator=(const call_guard&) = delete;

    GCancellable* cancellable() const { return m_cancellable.get(); }

private:
    secret_store& m_store;
    object_ref<GCancellable> m_cancellable;
};

secret_store::secret_store(std::string app_id) : m_app_id(std::move(app_id)) {}

void secret_store::interrupt() {
    const std::lock_guard lock(m_mutex);
    if (m_current != nullptr) g_cancellable_cancel(m_current);
}

core::result<std::optional<std::string>> secret_store::load() {
    const SecretSchema schema = schema_for(m_app_id);
    g_autoptr(GError) error = nullptr;
    const call_guard call(*this);
    // Wiped when freed: libsecret's copy of the token is overwritten, not only released.
    const std::unique_ptr<gchar, void (*)(gchar*)> secret(
        secret_password_lookup_sync(&schema, call.cancellable(), &error, kind_attribute, kind_value, nullptr),
        secret_password_free);
    if (error != nullptr) return failure_from(error);
    if (secret == nullptr) return std::optional<std::string>{};
    std::optional<std::string> token{std::string(secret.get())};
    return token;
}

core::status secret_store::store(std::string_view token) {
    const SecretSchema schema = schema_for(m_app_id);
    const std::string text(token);
    g_autoptr(GError) error = nullptr;
    const call_guard call(*this);
    const gboolean stored =
        secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, item_label, text.c_str(),
                                   call.cancellable(), &error, kind_attribute, kind_value, nullptr);
    if (!stored) return failure_from(error);
    return {};
}

core::status secret_store::clear() {
    const SecretSchema schema = schema_for(m_app_id);
    g_autoptr(GError) error = nullptr;
    const call_guard call(*this);
    // FALSE without an error only means that there was nothing to remove.
    secret_password_clear_sync(&schema, call.cancellable(), &error, kind_attribute, kind_value, nullptr);
    if (error != nullptr) return failure_from(error);
    return {};
}

}  // namespace hottelune::gtk
