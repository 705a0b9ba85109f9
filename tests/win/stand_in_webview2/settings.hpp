#pragma once
// The web view's settings (the first to the third interface): each boolean setting the shell touches,
// with the runtime's defaults; every change goes into the transcript.

#include <map>
#include <string>

#include "com_object.hpp"

namespace stand_in {

struct Settings : Object {
    std::map<std::string, BOOL> values{
        {"IsScriptEnabled", TRUE},
        {"IsWebMessageEnabled", TRUE},
        {"AreDefaultScriptDialogsEnabled", TRUE},
        {"IsStatusBarEnabled", TRUE},
        {"AreDevToolsEnabled", TRUE},
        {"AreDefaultContextMenusEnabled", TRUE},
        {"AreHostObjectsAllowed", TRUE},
        {"IsZoomControlEnabled", TRUE},
        {"IsBuiltInErrorPageEnabled", TRUE},
        {"AreBrowserAcceleratorKeysEnabled", TRUE},
    };
};

// Without the script's "no-settings3", the settings answer all three interfaces.
Settings* make_settings();

// One "effective" line per setting: what the page's first document loads with.
void log_effective_settings(const Settings& settings);

}  // namespace stand_in
