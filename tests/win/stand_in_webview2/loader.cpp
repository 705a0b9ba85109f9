// A stand-in for the WebView2 runtime and its loader, for the Windows tests only: the two exports of the
// loader, and the environment, controller, web view, settings and event arguments that the shell uses.
// Instead of a browser it follows a script (journal.hpp): the page's requests, navigations, messages and
// process failures, one step per turn of the message loop, and it writes down what the program did.

#include "callbacks.hpp"
#include "environment.hpp"
#include "journal.hpp"
#include "runtime_state.hpp"

namespace stand_in {
namespace {

bool first_call = true;

void start() {
    if (!first_call) return;
    first_call = false;
    adopt_runtime_thread();
    runtime().script = read_script(begin_start());
    runtime().environment_failure = failure_of(runtime().script, "environment-result");
    runtime().controller_failure = failure_of(runtime().script, "controller-result");
}

}  // namespace
}  // namespace stand_in

using namespace stand_in;

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
    start();
    if (!version) return E_POINTER;
    const Step* wanted = runtime().script.option("runtime-version");
    const std::string text = wanted ? wanted->rest : "120.0.0.0";
    write_line({"version-asked", text});
    if (text == "none") {
        *version = nullptr;
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    *version = task_string(widen(text));
    return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    start();
    if (!on_runtime_thread())
        write_line({"violation", "wrong-thread", "loader", "CreateCoreWebView2EnvironmentWithOptions"});
    if (!done) return E_POINTER;
    wchar_t colour[64] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", colour, 64);
    write_line({"create-environment", user_data ? narrow(user_data) : "-", length ? narrow(colour) : "-"});
    complete_later(done, [](auto* handler) {
        const HRESULT result = runtime().environment_failure.take();
        Environment* environment = SUCCEEDED(result) ? make_environment() : nullptr;
        write_line({"environment-created", hex(static_cast<unsigned long>(result))});
        deliver(handler, result, as<ICoreWebView2Environment>(environment));
        if (environment) release(environment);
    });
    return S_OK;
}
