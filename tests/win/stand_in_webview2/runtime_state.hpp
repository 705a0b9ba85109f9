#pragma once
// The state of the whole stand-in: one program, one runtime. The script this start follows, the failures
// it injects, and how far the page's steps have got in the current document.

#include <string>
#include <vector>

#include "com_object.hpp"
#include "journal.hpp"

namespace stand_in {

struct WebView;

// "<hresult> [times [after]]" of an injected failure: `times` creations fail with it, after `after` that
// succeed.
struct Failure {
    HRESULT result = S_OK;
    int times = 0;
    int after = 0;
    HRESULT take();
};

// The failure the script's option `verb` injects, or none.
Failure failure_of(const Script& script, std::string_view verb);

struct Runtime {
    Script script;
    Failure environment_failure;
    Failure controller_failure;
    size_t next_step = 0;
    bool steps_started = false;
    bool waiting = false;
    int documents = 0;
    int responses = 0;
    std::vector<std::string> answers;  // of the current document
    std::vector<std::string> scripts;  // of the current document
    WebView* view = nullptr;           // the one showing the page
};

Runtime& runtime();

// "0x%08lX" of an HRESULT or a status.
std::string hex(unsigned long value);

}  // namespace stand_in
