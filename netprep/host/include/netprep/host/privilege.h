// Start-up of netprep-host and netprep-cli when they run with raised privileges: the package can
// give both cap_net_bind_service (for the members of one group), and then the kernel marks the
// process as a secure execution (AT_SECURE). The dynamic loader already ignores LD_LIBRARY_PATH,
// LD_PRELOAD and the like then; what Qt would load from the environment is cleared here, before
// the application object exists.
#pragma once

#include <sys/auxv.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace netprep::host {

// True when the process was started with more privileges than its user has (file capabilities,
// set-user-id or set-group-id).
inline bool RunsWithRaisedPrivileges() {
    return getauxval(AT_SECURE) != 0;
}

// The variables through which Qt, or a library a Qt plugin brings in, would load code of the
// user's choosing into the process:
//   QT_PLUGIN_PATH, QT_QPA_PLATFORM_PLUGIN_PATH   directories searched for plugins (any code)
//   QT_QPA_PLATFORMTHEME, QT_STYLE_OVERRIDE, QT_IM_MODULE, QT_IM_MODULES, QT_QPA_GENERIC_PLUGINS,
//   QT_XCB_GL_INTEGRATION, QT_WAYLAND_SHELL_INTEGRATION, QT_WAYLAND_CLIENT_BUFFER_INTEGRATION,
//   QT_WAYLAND_DECORATION, QT_WAYLAND_SERVER_BUFFER_INTEGRATION,
//   QT_WAYLAND_HARDWARE_INTEGRATION, QT_QPA_EGLFS_INTEGRATION
//                                                 name further plugins to load (theme, style,
//                                                 input method, generic input, GL and Wayland
//                                                 integrations); a theme plugin brings in a whole
//                                                 toolkit with module loading of its own
//   QT_DEBUG_PLUGINS                              prints every path the plugin loader tries
//   GTK_MODULES, GTK3_MODULES, GTK_PATH, GTK_IM_MODULE, GTK_IM_MODULE_FILE, GTK_EXE_PREFIX
//                                                 modules GTK loads (GTK checks only the user
//                                                 and group ids, which capabilities do not
//                                                 change), should a GTK-based plugin load it
// QT_QPA_PLATFORM stays: it only chooses among the installed platform plugins once the paths
// above are gone, and it is how the window reaches X11, Wayland or the offscreen platform.
inline constexpr const char *kCodeLoadingVariables[] = {
    "QT_PLUGIN_PATH",
    "QT_QPA_PLATFORM_PLUGIN_PATH",
    "QT_QPA_PLATFORMTHEME",
    "QT_STYLE_OVERRIDE",
    "QT_IM_MODULE",
    "QT_IM_MODULES",
    "QT_QPA_GENERIC_PLUGINS",
    "QT_XCB_GL_INTEGRATION",
    "QT_WAYLAND_SHELL_INTEGRATION",
    "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION",
    "QT_WAYLAND_DECORATION",
    "QT_WAYLAND_SERVER_BUFFER_INTEGRATION",
    "QT_WAYLAND_HARDWARE_INTEGRATION",
    "QT_QPA_EGLFS_INTEGRATION",
    "QT_DEBUG_PLUGINS",
    "GTK_MODULES",
    "GTK3_MODULES",
    "GTK_PATH",
    "GTK_IM_MODULE",
    "GTK_IM_MODULE_FILE",
    "GTK_EXE_PREFIX",
};

// Removes those of kCodeLoadingVariables that are set; returns their names, in list order.
inline std::vector<std::string> ClearCodeLoadingEnvironment() {
    std::vector<std::string> cleared;
    for (const char *name : kCodeLoadingVariables) {
        if (std::getenv(name) != nullptr) {
            unsetenv(name);
            cleared.emplace_back(name);
        }
    }
    return cleared;
}

// The one stderr line about the cleared variables (empty when none was set).
inline std::string ClearedEnvironmentNotice(const std::vector<std::string> &cleared) {
    if (cleared.empty()) {
        return {};
    }
    std::string names;
    for (const std::string &name : cleared) {
        names += (names.empty() ? "" : ", ") + name;
    }
    return "running with raised privileges (cap_net_bind_service), so these variables, which "
           "could load code into the process, are ignored: " +
           names;
}

}  // namespace netprep::host
