// The Win32 + WebView2 backend of the shell: the message loop, the window "main" with its web view, the
// page served from memory on a fixed origin, the page's messages answered by request id, and the host's
// events by script.

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "os/os.hpp"
#include "os/win/wide_text.hpp"
#include "shell/embedded.hpp"
#include "shell/page_messages.hpp"
#include "shell/page_requests.hpp"
#include "shell/shell.hpp"
#include "shell/win/colour.hpp"
#include "shell/win/com_callback.hpp"
#include "shell/win/missing_runtime.hpp"
#include "shell/win/page_origin.hpp"
#include "shell/win/ui_queue.hpp"
#include "shell/win/ui_timer.hpp"
#include "shell/win/unresponsive_page.hpp"
#include "shell/win/webview2.hpp"
#include "shell/win/webview2_loader.hpp"
#include "shell/win/win32_window.hpp"
#include "shell/win/window_icon.hpp"
#include "update/trial.hpp"
#include "update/update_log.hpp"

namespace dunekit::shell {
namespace win {
namespace {

using os::win::narrow;
using os::win::widen;

// The developer tools follow the kind of build: on in a debug build, off in a release.
#ifdef NDEBUG
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

long long monotonic_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string hresult_text(HRESULT result) {
    return os::win::error_text(static_cast<unsigned long>(result));
}

// The web view's profile lives in the user's local application data, never beside the executable (the
// loader's default), which may be read-only and is what the update replaces.
std::expected<std::filesystem::path, std::string> user_data_folder(const std::string& identifier) {
    // The call hands over a string that the caller must free whether it succeeds or fails, hence
    // CoTaskMemFree() on both paths, on success after the path has copied the text.
    PWSTR local = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local);
    if (FAILED(result)) {
        ::CoTaskMemFree(local);
        return std::unexpected(hresult_text(result));
    }
    std::filesystem::path folder = std::filesystem::path(local) / widen(identifier) / L"WebView2";
    ::CoTaskMemFree(local);
    return folder;
}

// The loader finds no runtime, or one being uninstalled: the user is told what to get.
bool runtime_missing(HRESULT result) {
    return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
           result == HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED);
}

// The browser processes of the instance before (an update's old program, a quick restart) still hold
// the user-data folder; they let it go a moment later.
bool folder_busy(HRESULT result) {
    return result == HRESULT_FROM_WIN32(ERROR_INVALID_STATE) || result == HRESULT_FROM_WIN32(ERROR_BUSY);
}

constexpr long long kBusyRetryForMs = 5000;
constexpr unsigned kBusyRetryPauseMs = 200;
// How long the end waits for the browser processes to let the user-data folder go.
constexpr unsigned kBrowserExitWaitMs = 3000;

// Takes over a string that COM allocated: copies it, then frees it. A null pointer gives an empty
// string, so callers can pass what a failed getter left behind.
std::wstring take_string(LPWSTR text) {
    std::wstring copy = text ? text : L"";
    ::CoTaskMemFree(text);
    return copy;
}

class WinShellApp final : public App {
  public:
    WinShellApp(const AppContext& context, Dispatcher dispatcher, SetupHook setup)
        : context_(context), dispatcher_(std::move(dispatcher)), setup_(std::move(setup)) {
        if (auto exe = os::executable_path(); exe && exe->has_parent_path())
            resource_dir_ = exe->parent_path();
    }

    std::string run() {
        trace("main");
        become_dpi_aware();
        const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (FAILED(com)) return "cannot initialise COM: " + hresult_text(com);

        // Without the web view the launcher has nothing to show: the user is told why and what to get,
        // before any window exists or anything is written.
        auto loader = load_webview2(resource_dir_.value_or(std::filesystem::path()));
        if (!loader) end_without_web_view(loader.error());
        loader_ = std::move(*loader);
        trace("webview2-runtime " + narrow(loader_.runtime_version));

        if (auto created = create_main_window(); !created) fail_start(created.error(), E_FAIL);
        if (auto started = create_web_view(); !started) fail_start(started.error(), E_FAIL);

        MSG message{};
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            if (UiQueue::is_thread_wake(message)) {
                queue_.run_due();
                continue;
            }
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        std::fflush(nullptr);
        std::_Exit(exit_code_);
    }

    std::shared_ptr<Window> window(std::string_view label) override {
        if (label != context_.window.label || !main_ || !main_->alive() || !view_) return nullptr;
        return main_;
    }

    ManagedState& state() override { return state_; }

    // The script text is built on the calling thread; the web view is touched on the UI thread.
    // The payload is copied for the trace only when tracing is on.
    void emit(std::string_view event, std::string payload_json) override {
        run_on_ui([this, script = widen(event_script(event, payload_json)),
                   traced = context_.trace_commands ? std::string(event) + " " + payload_json : ""] {
            trace("emit " + traced);
            // An event that runs before the web view exists is dropped, not kept for later.
            if (view_) view_->ExecuteScript(script.c_str(), nullptr);
        });
    }

    void exit(int code) override {
        // Always from the loop, never inside the web view's own handler that carried the command.
        queue_.post([this, code] {
            exit_code_ = code;
            if (main_ && main_->alive())
                ::DestroyWindow(main_->hwnd());  // its end ends the loop
            else
                ::PostQuitMessage(code);
        });
    }

    std::optional<std::filesystem::path> resource_dir() const override { return resource_dir_; }

  private:
    void trace(const std::string& what) const {
        if (context_.trace_commands)
            std::fprintf(stderr, "dunekit-trace %lld %s\n", monotonic_ms(), what.c_str());
    }

    [[noreturn]] void end_without_web_view(const WebView2Unavailable& missing) {
        std::fprintf(stderr, "the WebView2 %s is missing: %s\n",
                     missing.what == WebView2Missing::Loader ? "loader" : "runtime", missing.detail.c_str());
        show_missing_webview2(missing.what);
        std::fflush(nullptr);
        std::_Exit(1);
    }

    // The window already stands (always on top): it goes before the message, which must not sit behind it.
    [[noreturn]] void end_without_runtime_late(HRESULT result) {
        if (main_ && main_->alive()) ::ShowWindow(main_->hwnd(), SW_HIDE);
        end_without_web_view({WebView2Missing::Runtime, hresult_text(result)});
    }

    // The first start cannot show the page: a GUI program's standard error reaches nobody, so the user is
    // told what to do, and support finds the cause in the update log.
    // A version on trial that fails is rolled back by its watch, which starts the previous one at once:
    // no box holds that up.
    [[noreturn]] void fail_start(const std::string& what, HRESULT result) {
        std::fprintf(stderr, "setting up the application failed: %s\n", what.c_str());
        update::write_update_log("start failed: " + what);
        if (main_ && main_->alive()) ::ShowWindow(main_->hwnd(), SW_HIDE);
        if (resource_dir_ && update::is_on_trial(*resource_dir_)) {
            std::fflush(nullptr);
            std::_Exit(1);
        }
        const StartFailure kind = folder_busy(result)        ? StartFailure::DataFolderBusy
                                  : result == E_ACCESSDENIED ? StartFailure::DataFolderDenied
                                                             : StartFailure::WebView;
        show_start_failed(kind, narrow(user_data_.native()), hresult_text(result));
        std::fflush(nullptr);
        std::_Exit(1);
    }

    // The web view cannot be set up. After a lost browser process the user sees the window go, so is told.
    [[noreturn]] void fail_web_view(const std::string& what, HRESULT result = E_FAIL) {
        if (!restarted_) fail_start(what, result);
        std::fprintf(stderr, "the web view could not be started again: %s\n", what.c_str());
        if (main_ && main_->alive()) ::ShowWindow(main_->hwnd(), SW_HIDE);
        show_web_view_lost();
        std::fflush(nullptr);
        std::_Exit(1);
    }

    // Whether a busy user-data folder may be asked again, and then writes why.
    bool retry_busy(HRESULT result, const char* what) {
        if (!folder_busy(result) || monotonic_ms() - web_view_started_ms_ > kBusyRetryForMs) return false;
        std::fprintf(stderr, "the web view's data folder is still in use (%s): creating the %s again\n",
                     hresult_text(result).c_str(), what);
        return true;
    }

    void run_on_ui(std::function<void()> function) { queue_.run_on_ui(std::move(function)); }

    Status create_main_window() {
        icon_ = load_window_icon();
        auto window = Win32Window::create(
            context_.window, icon_.get(),
            Win32Window::Events{
                .resized = [this](int, int) { fit_web_view(); },
                .run_queued = [this] { queue_.run_due(); },
                .focused =
                    [this] {
                        if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
                    },
                // A minimised page stops drawing and animating; it comes back with the window.
                .minimized =
                    [this](bool minimized) {
                        if (controller_) controller_->put_IsVisible(minimized ? FALSE : TRUE);
                    },
                // The web view places its own pop-ups (select lists, tooltips) by the window's position.
                .moved =
                    [this] {
                        if (controller_) controller_->NotifyParentWindowPositionChanged();
                    },
                .destroyed =
                    [this] {
                        queue_.detach();
                        end_web_view_then_quit();
                    },
            });
        if (!window) return std::unexpected(window.error());
        main_ = std::shared_ptr<Win32Window>(std::move(*window));
        queue_.attach(main_->hwnd());
        return {};
    }

    // WebView2 does not follow its parent's size by itself. Resizes before the controller exists
    // are skipped here, and configure_web_view() makes up for them with one call.
    void fit_web_view() {
        if (controller_ && main_ && main_->alive()) controller_->put_Bounds(main_->page_area());
    }

    Status create_web_view() {
        auto folder = user_data_folder(context_.identity.identifier);
        if (!folder) return std::unexpected("no folder for the web view's data: " + folder.error());
        user_data_ = std::move(*folder);
        // The runtime paints this before the first page; set before the environment exists, since the
        // controller's own colour comes too late to spare a white flash.
        const auto rgb = parse_css_hex(context_.window.background).value_or(Rgb{});
        wchar_t colour[16];
        std::swprintf(colour, 16, L"FF%02X%02X%02X", rgb.red, rgb.green, rgb.blue);
        ::SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", colour);
        web_view_started_ms_ = monotonic_ms();
        request_environment();
        return {};
    }

    void request_environment() {
        auto completed = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                       IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                       HRESULT, ICoreWebView2Environment*>(
            [this](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
                if (FAILED(result) || !environment) {
                    environment_failed(result);
                    return S_OK;
                }
                environment_ = ComPtr<ICoreWebView2Environment>::share(environment);
                create_controller();
                return S_OK;
            });
        const HRESULT result =
            loader_.create_environment(nullptr, user_data_.c_str(), nullptr, completed.get());
        if (FAILED(result)) environment_failed(result);
    }

    void environment_failed(HRESULT result) {
        if (runtime_missing(result)) end_without_runtime_late(result);
        if (retry_busy(result, "environment")) {
            run_after(kBusyRetryPauseMs, [this] { request_environment(); });
            return;
        }
        fail_web_view("cannot create the web view: " + hresult_text(result), result);
    }

    void create_controller() {
        auto completed = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                       IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                       ICoreWebView2Controller*>(
            [this](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                if (FAILED(result) || !controller) {
                    controller_failed(result);
                    return S_OK;
                }
                controller_ = ComPtr<ICoreWebView2Controller>::share(controller);
                controller_->get_CoreWebView2(view_.put());
                if (!view_) fail_web_view("the web view has no page");
                configure_web_view();
                return S_OK;
            });
        const HRESULT result = environment_->CreateCoreWebView2Controller(main_->hwnd(), completed.get());
        if (FAILED(result)) controller_failed(result);
    }

    void controller_failed(HRESULT result) {
        if (retry_busy(result, "controller")) {
            run_after(kBusyRetryPauseMs, [this] { create_controller(); });
            return;
        }
        fail_web_view("cannot create the web view: " + hresult_text(result), result);
    }

    void configure_web_view() {
        ComPtr<ICoreWebView2Settings> settings;
        view_->get_Settings(settings.put());
        if (settings) {
            // As the Linux shell has it: the page is the whole interface, not a browser.
            settings->put_AreDefaultContextMenusEnabled(FALSE);
            settings->put_IsZoomControlEnabled(FALSE);
            settings->put_IsStatusBarEnabled(FALSE);
            settings->put_AreDevToolsEnabled(kDebugBuild ? TRUE : FALSE);
            settings->put_IsScriptEnabled(TRUE);
            settings->put_IsWebMessageEnabled(TRUE);
            // The browser's own keys stay (F5 reloads the page); zoom by keyboard is off above. A runtime
            // without the third settings interface has them on by default.
            if (auto settings3 = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3))
                settings3->put_AreBrowserAcceleratorKeysEnabled(TRUE);
        }
        fit_web_view();

        add_test_hook_script();
        serve_page();
        keep_navigation_on_page();
        receive_page_messages();
        watch_processes();

        const std::wstring start = widen(std::string(kPageOrigin) + context_.window.start_path);
        view_->Navigate(start.c_str());
        if (!setup_started_) start_setup();
    }

    // A new document of the page (the first, a reload, a new web view): its requests are numbered from 1
    // again, so answers still due to the one before must never reach it. Each document has a router of
    // its own whose answers go only to that document.
    void new_document() {
        const unsigned long long generation = ++document_generation_;
        router_ = std::make_unique<PageRequestRouter>(
            *this, dispatcher_, context_.page_window_operations,
            PageRequestRouter::WebView{
                .post =
                    [this, generation](std::string text) {
                        if (generation != document_generation_) {
                            trace("dropped " + text);
                            return;
                        }
                        trace("answer " + text);
                        if (view_) view_->PostWebMessageAsString(widen(text).c_str());
                    },
                .run_on_ui = [this](std::function<void()> function) { run_on_ui(std::move(function)); },
                .window = [this]() -> PageWindow* { return main_ && main_->alive() ? main_.get() : nullptr; },
            });
        if (setup_done_) router_->setup_done();
    }

    void watch_processes() {
        auto handler =
            make_callback<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
                          ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>(
                [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                    args->get_ProcessFailedKind(&kind);
                    switch (kind) {
                        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
                            // The frameless window would show a dead page without a title bar to close it.
                            std::fprintf(stderr, "the page's process ended: loading the page again\n");
                            if (view_) view_->Reload();
                            break;
                        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
                            if (!unresponsive_.reported(monotonic_ms())) {
                                std::fprintf(stderr, "the page does not respond: waiting\n");
                                break;
                            }
                            std::fprintf(stderr, "the page still does not respond: loading it again\n");
                            if (view_) view_->Reload();
                            break;
                        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
                            std::fprintf(
                                stderr,
                                "the web view's browser process ended: starting the web view again\n");
                            queue_.post([this] { restart_web_view(); });
                            break;
                        default:
                            break;  // the runtime starts its other helper processes again by itself
                    }
                    return S_OK;
                });
        EventRegistrationToken token{};
        view_->add_ProcessFailed(handler.get(), &token);
    }

    // Once: a second loss ends the program with a message.
    void restart_web_view() {
        if (restarted_) fail_web_view("the web view's browser process ended again");
        restarted_ = true;
        if (controller_) controller_->Close();
        router_.reset();
        view_ = {};
        controller_ = {};
        environment_ = {};
        web_view_started_ms_ = monotonic_ms();
        request_environment();
    }

    // The program ends: the controller is closed and the browser processes are given a moment to let the
    // user-data folder go, so that the next start (an update's new program) finds it free.
    void end_web_view_then_quit() {
        auto environment5 = environment_.query<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5);
        if (!controller_ || !environment5) {
            if (controller_) controller_->Close();
            ::PostQuitMessage(exit_code_);
            return;
        }
        auto exited = make_callback<ICoreWebView2BrowserProcessExitedEventHandler,
                                    IID_ICoreWebView2BrowserProcessExitedEventHandler,
                                    ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*>(
            [this](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) -> HRESULT {
                trace("browser-exited");
                ::PostQuitMessage(exit_code_);
                return S_OK;
            });
        EventRegistrationToken token{};
        environment5->add_BrowserProcessExited(exited.get(), &token);
        controller_->Close();
        run_after(kBrowserExitWaitMs, [this] {
            std::fprintf(stderr, "the web view's browser processes did not end in time\n");
            ::PostQuitMessage(exit_code_);
        });
    }

    // Adds a script that runs in each new document ahead of the page's own scripts, so it must be
    // registered before Navigate(). Without a configured name or a readable file nothing is added
    // and the start goes on.
    void add_test_hook_script() {
        if (context_.test_hook_script.empty() || !resource_dir_) return;
        const auto text = os::read_file(*resource_dir_ / context_.test_hook_script);
        if (!text) return;
        view_->AddScriptToExecuteOnDocumentCreated(widen(*text).c_str(), nullptr);
        trace("test-hook-script");
    }

    void serve_page() {
        const std::wstring filter = widen(std::string(kPageOrigin) + "/*");
        // The event is raised just for addresses that match a filter, so without this line the
        // handler would not run.
        view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        auto handler = make_callback<ICoreWebView2WebResourceRequestedEventHandler,
                                     IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                     ICoreWebView2WebResourceRequestedEventArgs*>(
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                ComPtr<ICoreWebView2WebResourceRequest> request;
                args->get_Request(request.put());
                LPWSTR uri = nullptr;
                if (request) request->get_Uri(&uri);
                const auto path = page_path(narrow(take_string(uri)));
                auto file = path ? serve_embedded(context_.page, *path)
                                 : std::expected<ServedFile, std::string>(std::unexpected("not the page"));
                ComPtr<ICoreWebView2WebResourceResponse> response;
                if (file) {
                    // SHCreateMemStream() copies the bytes, so the stream can outlive the file; it
                    // returns a reference that the pointer takes over without adding one.
                    ComPtr<IStream> stream = ComPtr<IStream>::adopt(
                        ::SHCreateMemStream(reinterpret_cast<const BYTE*>(file->bytes.data()),
                                            static_cast<UINT>(file->bytes.size())));
                    const std::wstring headers = L"Content-Type: " + widen(file->content_type);
                    environment_->CreateWebResourceResponse(stream.get(), 200, L"OK", headers.c_str(),
                                                            response.put());
                } else {
                    environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
                }
                // With no response set, the web view would go on to look for the address on the
                // network.
                if (response) args->put_Response(response.get());
                return S_OK;
            });
        EventRegistrationToken token{};
        view_->add_WebResourceRequested(handler.get(), &token);
    }

    // The page is the only document this view shows: links, dropped files and new windows go nowhere.
    void keep_navigation_on_page() {
        auto navigation = make_callback<ICoreWebView2NavigationStartingEventHandler,
                                        IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                        ICoreWebView2NavigationStartingEventArgs*>(
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                LPWSTR uri = nullptr;
                args->get_Uri(&uri);
                if (!page_path(narrow(take_string(uri))))
                    args->put_Cancel(TRUE);
                else
                    new_document();
                return S_OK;
            });
        EventRegistrationToken token{};
        view_->add_NavigationStarting(navigation.get(), &token);
        auto new_window = make_callback<ICoreWebView2NewWindowRequestedEventHandler,
                                        IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                        ICoreWebView2NewWindowRequestedEventArgs*>(
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                args->put_Handled(TRUE);
                return S_OK;
            });
        view_->add_NewWindowRequested(new_window.get(), &token);
    }

    void receive_page_messages() {
        auto handler = make_callback<ICoreWebView2WebMessageReceivedEventHandler,
                                     IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                     ICoreWebView2WebMessageReceivedEventArgs*>(
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                // Only the page's own document may talk to the host.
                LPWSTR source = nullptr;
                args->get_Source(&source);
                if (!page_path(narrow(take_string(source)))) return S_OK;
                LPWSTR text = nullptr;
                if (FAILED(args->TryGetWebMessageAsString(&text))) {
                    ::CoTaskMemFree(text);
                    return S_OK;
                }
                const std::string message = narrow(take_string(text));
                unresponsive_.responded();
                trace("arrive " + message);
                if (router_) router_->receive(message);
                return S_OK;
            });
        EventRegistrationToken token{};
        view_->add_WebMessageReceived(handler.get(), &token);
    }

    void start_setup() {
        // The hook waits for the network off the loop; the page's messages that arrive meanwhile wait in
        // order until its last step has run here.
        trace("setup-start");
        setup_started_ = true;
        auto started = os::spawn_detached_thread("dunekit-setup", [this] {
            SetupFinish finish = setup_(*this);
            run_on_ui([this, finish = std::move(finish)] {
                if (finish) finish(*this);
                trace("setup-done");
                setup_done_ = true;
                if (router_) router_->setup_done();
            });
        });
        if (!started) os::fatal("starting the setup thread failed: " + started.error());
    }

    const AppContext& context_;
    Dispatcher dispatcher_;
    SetupHook setup_;
    ManagedState state_;
    std::optional<std::filesystem::path> resource_dir_;
    WebView2Loader loader_;
    UniqueIcon icon_;
    std::shared_ptr<Win32Window> main_;
    ComPtr<ICoreWebView2Environment> environment_;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> view_;
    std::unique_ptr<PageRequestRouter> router_;
    std::filesystem::path user_data_;
    long long web_view_started_ms_ = 0;
    unsigned long long document_generation_ = 0;
    bool setup_started_ = false;
    bool setup_done_ = false;
    bool restarted_ = false;
    UnresponsivePage unresponsive_;
    UiQueue queue_;  // constructed on the UI thread, with the app
    int exit_code_ = 0;
};

}  // namespace
}  // namespace win

// The app is constructed on the calling thread, which thereby becomes the UI thread that its queue
// belongs to.
std::string run(const AppContext& context, Dispatcher dispatcher, SetupHook setup) {
    win::WinShellApp app(context, std::move(dispatcher), std::move(setup));
    return app.run();
}

}  // namespace dunekit::shell
