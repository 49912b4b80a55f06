// SPDX-License-Identifier: MIT
// The differences between the GLib, GTK and WebKitGTK versions the host builds against, in one
// place: the other files write the newest spelling and include this header.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

// Named flags for "no flags", added in GLib 2.74 (Debian 12); older releases spell them as a
// zero value or as the deprecated *_FLAGS_NONE.
#if !GLIB_CHECK_VERSION(2, 74, 0)
#define G_CONNECT_DEFAULT static_cast<GConnectFlags>(0)
#define G_APPLICATION_DEFAULT_FLAGS G_APPLICATION_FLAGS_NONE
#endif
