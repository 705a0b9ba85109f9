#pragma once
// What the user is told when the web view cannot start: the launcher cannot show anything without it.

#include <string>

namespace dunekit::shell::win {

enum class WebView2Missing {
    Loader,   // WebView2Loader.dll is not beside the executable or cannot be loaded
    Runtime,  // the loader finds no installed WebView2 runtime
};

inline constexpr const char* kMissingTitle = "DuneKIT kann nicht starten";

// The message's text (German, as every text the user sees).
std::string missing_webview2_text(WebView2Missing what);

// Shows the message and waits until the user has closed it.
void show_missing_webview2(WebView2Missing what);

// The web view's browser process ended twice, or could not be started again.
inline constexpr const char* kWebViewLostTitle = "DuneKIT";
std::string web_view_lost_text();
// Shows that message and waits until the user has closed it.
void show_web_view_lost();

}  // namespace dunekit::shell::win
