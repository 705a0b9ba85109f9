/*
 * Implements every boolean setting through one getter and one setter that look the value up by
 * name. A vtable slot cannot carry that name, so a macro generates a small function pair per
 * setting, and make_settings() puts the pairs into a table shared by all settings objects. The
 * values themselves live in each object, where log_effective_settings() reads them.
 */
#include "settings.hpp"

#include "journal.hpp"
#include "runtime_state.hpp"

namespace stand_in {
namespace {

HRESULT get_setting(ICoreWebView2Settings3* self, const char* name, BOOL* value) {
    check_call(self, name);
    // A null result pointer is refused after the call check and before the map is touched.
    if (!value) return E_POINTER;
    *value = self_of<Settings>(self)->values[name];
    return S_OK;
}

HRESULT put_setting(ICoreWebView2Settings3* self, const char* name, BOOL value) {
    check_call(self, name);
    // The BOOL is stored as given, so a getter returns the same number; the transcript shows any
    // nonzero value as "true".
    self_of<Settings>(self)->values[name] = value;
    write_line({"setting", name, value ? "true" : "false"});
    return S_OK;
}

// The name serves as method suffix and, through #Name, as map key. It must match a default in
// Settings::values exactly, because operator[] would add an unknown name as FALSE.
#define STAND_IN_SETTING(Name)                                                        \
    HRESULT STDMETHODCALLTYPE get_##Name(ICoreWebView2Settings3* self, BOOL* value) { \
        return get_setting(self, #Name, value);                                       \
    }                                                                                 \
    HRESULT STDMETHODCALLTYPE put_##Name(ICoreWebView2Settings3* self, BOOL value) {  \
        return put_setting(self, #Name, value);                                       \
    }
STAND_IN_SETTING(IsScriptEnabled)
STAND_IN_SETTING(IsWebMessageEnabled)
STAND_IN_SETTING(AreDefaultScriptDialogsEnabled)
STAND_IN_SETTING(IsStatusBarEnabled)
STAND_IN_SETTING(AreDevToolsEnabled)
STAND_IN_SETTING(AreDefaultContextMenusEnabled)
STAND_IN_SETTING(AreHostObjectsAllowed)
STAND_IN_SETTING(IsZoomControlEnabled)
STAND_IN_SETTING(IsBuiltInErrorPageEnabled)
STAND_IN_SETTING(AreBrowserAcceleratorKeysEnabled)
#undef STAND_IN_SETTING

}  // namespace

Settings* make_settings() {
    static const ICoreWebView2Settings3Vtbl table = [] {
        auto t = make_vtable<ICoreWebView2Settings3Vtbl>();
#define STAND_IN_SLOTS(Name)    \
    t.get_##Name = &get_##Name; \
    t.put_##Name = &put_##Name;
        STAND_IN_SLOTS(IsScriptEnabled)
        STAND_IN_SLOTS(IsWebMessageEnabled)
        STAND_IN_SLOTS(AreDefaultScriptDialogsEnabled)
        STAND_IN_SLOTS(IsStatusBarEnabled)
        STAND_IN_SLOTS(AreDevToolsEnabled)
        STAND_IN_SLOTS(AreDefaultContextMenusEnabled)
        STAND_IN_SLOTS(AreHostObjectsAllowed)
        STAND_IN_SLOTS(IsZoomControlEnabled)
        STAND_IN_SLOTS(IsBuiltInErrorPageEnabled)
        STAND_IN_SLOTS(AreBrowserAcceleratorKeysEnabled)
#undef STAND_IN_SLOTS
        return t;
    }();
    // Starts with the first interface alone; the later two are added below unless the script
    // withholds them.
    auto* settings = make_object<Settings>(table, "settings", {IID_ICoreWebView2Settings});
    // A runtime older than the third settings interface answers only the first two, or only the first.
    if (!runtime().script.has("no-settings3"))
        settings->interfaces.insert(settings->interfaces.end(),
                                    {IID_ICoreWebView2Settings2, IID_ICoreWebView2Settings3});
    return settings;
}

void log_effective_settings(const Settings& settings) {
    // The map is ordered by key, so the lines come out alphabetically, whatever order the program
    // set them in.
    for (const auto& [name, value] : settings.values)
        write_line({"effective", name, value ? "true" : "false"});
}

}  // namespace stand_in
