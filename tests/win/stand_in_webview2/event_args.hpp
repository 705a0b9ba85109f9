#pragma once
// The arguments of the events the stand-in raises: navigation, new window, web message, process failed
// and browser process exited. Every event argument is kept in one list, so that those the program still
// holds when its controller closes are reported ("leak").

#include <string>

#include "com_object.hpp"

namespace stand_in {

// An event argument of type `Args`, noted in the list of all of them.
template <class Args, class Vtbl>
Args* make_args(const Vtbl& table, const char* name, const IID& iid);

// A "leak" line for each event argument that is still referenced.
void report_leaks();

struct NavigationArgs : Object {
    std::wstring uri;
    BOOL cancel = FALSE;
    BOOL user = FALSE;
};
NavigationArgs* make_navigation_args(const std::wstring& uri, BOOL user);

struct NewWindowArgs : Object {
    std::wstring uri;
    BOOL handled = FALSE;
};
NewWindowArgs* make_new_window_args(const std::wstring& uri);

struct MessageArgs : Object {
    std::wstring source;
    std::wstring json;  // the message as JSON
    bool is_string = true;
    std::wstring text;  // when it is a string
};
MessageArgs* make_message_args(const std::wstring& source, const std::string& json, bool is_string,
                               const std::string& text);

struct ProcessFailedArgs : Object {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
};
ProcessFailedArgs* make_process_failed_args(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

struct ExitedArgs : Object {
    COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind{};
};
ExitedArgs* make_exited_args(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind);

// ---- the list behind make_args ----

void note_argument(Object* args);

template <class Args, class Vtbl>
Args* make_args(const Vtbl& table, const char* name, const IID& iid) {
    auto* args = make_object<Args>(table, name, {iid});
    note_argument(args);
    return args;
}

}  // namespace stand_in
