/*
 * Builds the German error texts for a web view that is missing, was lost or does not start, and
 * shows them in message boxes. Each text comes from a function that opens no window itself; the
 * matching show function widens that text and its title and passes both to MessageBoxW. The
 * functions keep no state between calls, so they need no set-up and no order.
 */
#include "shell/win/missing_runtime.hpp"

#include <windows.h>

#include "os/win/wide_text.hpp"

namespace dunekit::shell::win {

std::string missing_webview2_text(WebView2Missing what) {
    switch (what) {
        case WebView2Missing::Loader:
            return "Die Datei \u201eWebView2Loader.dll\u201c fehlt im Ordner von DuneKIT oder ist "
                   "besch\u00e4digt.\n\n"
                   "Sie geh\u00f6rt zum Lieferumfang von DuneKIT. Bitte laden Sie DuneKIT erneut herunter "
                   "und entpacken Sie alle Dateien in denselben Ordner.";
        // Leaves the switch for the return below it, so a value outside the enumerators also gets
        // that text instead of running off the end of the function.
        case WebView2Missing::Runtime:
            break;
    }
    return "DuneKIT braucht die Microsoft Edge WebView2 Runtime, die auf diesem Computer nicht installiert "
           "ist.\n\n"
           "Sie ist kostenlos bei Microsoft erh\u00e4ltlich:\n"
           "https://developer.microsoft.com/de-de/microsoft-edge/webview2/\n\n"
           "Installieren Sie dort den \u201eEvergreen Bootstrapper\u201c und starten Sie DuneKIT danach "
           "erneut.";
}

// The box has no owner, so no window needs to exist yet. The widened temporaries live until the
// end of the full expression, which keeps both c_str() pointers valid while the box is open.
void show_missing_webview2(WebView2Missing what) {
    ::MessageBoxW(nullptr, os::win::widen(missing_webview2_text(what)).c_str(),
                  os::win::widen(kMissingTitle).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

std::string web_view_lost_text() {
    return "Die Anzeige von DuneKIT wurde unerwartet beendet und lie\u00df sich nicht neu starten.\n\n"
           "Bitte starten Sie DuneKIT erneut.";
}

void show_web_view_lost() {
    ::MessageBoxW(nullptr, os::win::widen(web_view_lost_text()).c_str(),
                  os::win::widen(kWebViewLostTitle).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// `folder` appears only in the two data folder texts and `detail` only in the last one. Both are
// inserted as given: an empty `detail` leaves "()" in the sentence.
std::string start_failed_text(StartFailure what, const std::string& folder, const std::string& detail) {
    switch (what) {
        case StartFailure::DataFolderBusy:
            return "Der Datenordner der Anzeige von DuneKIT ist noch von einem anderen Programm belegt:\n" +
                   folder +
                   "\n\nSchlie\u00dfen Sie ein noch laufendes DuneKIT, warten Sie einen Moment und starten "
                   "Sie DuneKIT erneut. Hilft das nicht, starten Sie den Computer neu.";
        case StartFailure::DataFolderDenied:
            return "DuneKIT darf den Datenordner seiner Anzeige nicht beschreiben:\n" + folder +
                   "\n\nBitte starten Sie DuneKIT als der Benutzer, dem dieser Ordner geh\u00f6rt, oder "
                   "geben Sie Ihrem Benutzer dort Schreibrechte.";
        case StartFailure::WebView:
            break;
    }
    return "Die Anzeige von DuneKIT lie\u00df sich nicht starten (" + detail +
           ").\n\nBitte starten Sie DuneKIT erneut. Hilft das nicht, installieren Sie die Microsoft Edge "
           "WebView2 Runtime neu:\nhttps://developer.microsoft.com/de-de/microsoft-edge/webview2/";
}

void show_start_failed(StartFailure what, const std::string& folder, const std::string& detail) {
    ::MessageBoxW(nullptr, os::win::widen(start_failed_text(what, folder, detail)).c_str(),
                  os::win::widen(kStartFailedTitle).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace dunekit::shell::win
