// SPDX-License-Identifier: MIT
// Owning holders for the GLib, GTK and WebKitGTK objects that g_autoptr cannot hold: references
// kept beyond a scope (captured by a reply, a job on another thread, a member), and toplevel
// widgets, which are destroyed rather than unreferenced. Within a scope, g_autoptr, g_autofree
// and g_autolist remain the rule.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <utility>

namespace hottelune::gtk {

/// A counted reference to a `T` whose `Ref` adds a reference and `Unref` drops one: copying
/// takes a reference, destruction drops it, so that no path forgets either.
template <typename T, T* (*Ref)(T*), void (*Unref)(T*)>
class counted {
public:
    counted() = default;
    /// Takes over a reference the caller owns (what a `_new` or `_ref` function returned).
    static counted adopt(T* owned) { return counted(owned); }
    /// Takes a reference of its own to an object the caller only borrows.
    static counted retain(T* borrowed) { return counted(borrowed != nullptr ? Ref(borrowed) : nullptr); }

    counted(const counted& other) : m_ptr(other.m_ptr != nullptr ? Ref(other.m_ptr) : nullptr) {}
    counted(counted&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    counted& operator=(counted other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~counted() {
        if (m_ptr != nullptr) Unref(m_ptr);
    }

    T* get() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    explicit counted(T* ptr) : m_ptr(ptr) {}

    T* m_ptr = nullptr;
};

namespace detail {

template <typename T>
T* ref_object(T* object) {
    return static_cast<T*>(g_object_ref(object));
}

template <typename T>
void unref_object(T* object) {
    g_object_unref(object);
}

}  // namespace detail

/// A reference to any GObject.
template <typename T>
using object_ref = counted<T, detail::ref_object<T>, detail::unref_object<T>>;

/// The pending answer to a page's message (a boxed type, with its own reference count).
using reply_ref =
    counted<WebKitScriptMessageReply, webkit_script_message_reply_ref, webkit_script_message_reply_unref>;

/// A main context that answers are sent back to from another thread.
using main_context_ref = counted<GMainContext, g_main_context_ref, g_main_context_unref>;

/// A toplevel widget under construction: destroyed on every return until `keep` hands it to
/// GTK's list of toplevels for good. Toplevels are owned by that list, so that unreferencing one
/// would not close it.
class toplevel_under_construction {
public:
    explicit toplevel_under_construction(GtkWidget* toplevel) : m_widget(toplevel) {}
    ~toplevel_under_construction() {
        if (m_widget != nullptr) gtk_widget_destroy(m_widget);
    }
    toplevel_under_construction(const toplevel_under_construction&) = delete;
    toplevel_under_construction& operator=(const toplevel_under_construction&) = delete;

    GtkWidget* get() const { return m_widget; }
    explicit operator bool() const { return m_widget != nullptr; }
    /// The widget now lives on its own (shown, closed by the user).
    GtkWidget* keep() { return std::exchange(m_widget, nullptr); }

private:
    GtkWidget* m_widget;
};

}  // namespace hottelune::gtk
