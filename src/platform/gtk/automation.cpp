// SPDX-License-Identifier: MIT
#include "platform/gtk/automation.hpp"

namespace hottelune::gtk {

#ifdef HOTTELUNE_AUTOMATION

namespace {

// WebKitWebDriver matches its capabilities' browserName against this name.
constexpr const char* automation_name = "hottelune";

// Answers the session's request for a browsing context with the main view itself, so WebDriver
// drives that view instead of opening a new one.
WebKitWebView* hand_over_view(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
    webkit_application_info_set_name(info, automation_name);
    webkit_automation_session_set_application_info(session, info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(hand_over_view), view);
}

}  // namespace

void allow_automation(WebKitWebContext* context, WebKitWebView* view, const core::app_config&) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    // The view pointer is handed over unowned, so the view must outlive every session started on
    // this context.
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
}

#else

// Builds without automation keep the same signature, so the caller needs no conditional
// compilation.
void allow_automation(WebKitWebContext*, WebKitWebView*, const core::app_config&) {}

#endif

}  // namespace hottelune::gtk
