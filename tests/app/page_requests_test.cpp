// The request-id protocol of the web views without a reply channel, against a fake web view: what it posts
// to the page is recorded; what another thread hands to the UI thread waits in a queue that the test
// drains, as the window's message loop would.
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "fake_shell.hpp"
#include "shell/page_requests.hpp"

namespace shell = dunekit::shell;
using dunekit::testing::FakeApp;

namespace {

// Records operations by name in the order they arrive, and reports success for each. Except for
// the title, arguments are dropped, so tests can tell which operations ran but not with which
// values.
class FakePageWindow final : public shell::PageWindow {
  public:
    std::vector<std::string> ops;
    shell::Status set_title(const std::string& title) override { return record("title " + title); }
    shell::Status set_resizable(bool) override { return record("resizable"); }
    shell::Status set_always_on_top(bool) override { return record("on_top"); }
    shell::Status set_inner_size_logical(double, double) override { return record("logical_size"); }
    shell::Status set_inner_size_physical(std::uint32_t, std::uint32_t) override { return record("size"); }
    shell::Status set_position_physical(std::int32_t, std::int32_t) override { return record("position"); }
    // Success with no monitor found, which is different from an error. The monitor queries leave
    // no entry in ops.
    std::expected<std::optional<shell::Monitor>, std::string> current_monitor() override {
        return std::optional<shell::Monitor>{};
    }
    std::expected<std::optional<shell::Monitor>, std::string> primary_monitor() override {
        return std::optional<shell::Monitor>{};
    }
    shell::Status set_focus() override { return record("focus"); }
    shell::Status start_dragging() override { return record("start_dragging"); }
    shell::Status toggle_maximize() override { return record("toggle_maximize"); }
    shell::Status set_maximized(bool) override { return record("maximized"); }
    shell::Status minimize() override { return record("minimize"); }
    shell::Status close() override { return record("close"); }
    shell::Status set_visible(bool) override { return record("visible"); }
    shell::Status center() override { return record("center"); }
    shell::Status set_position_logical(int, int) override { return record("position_logical"); }

  private:
    shell::Status record(std::string op) {
        ops.push_back(std::move(op));
        return {};
    }
};

// The web view's side: posted texts, the UI thread's queue, the window.
struct FakeWebView {
    // Needs no lock, because posting happens on the UI thread alone, which the post hook checks.
    // The queue is filled from other threads and has the mutex for that.
    std::vector<std::string> posted;
    std::mutex queue_mutex;
    std::deque<std::function<void()>> queue;
    // The thread that creates the view, here the one running the test, plays the UI thread.
    std::thread::id ui_thread = std::this_thread::get_id();
    FakePageWindow window;
    bool window_alive = true;

    // The hooks keep a pointer to this view, so it must neither move nor end before the router.
    // The tests declare it first, which makes it the last of the two to be destroyed.
    shell::PageRequestRouter::WebView hooks() {
        return {
            .post =
                [this](std::string text) {
                    EXPECT_EQ(std::this_thread::get_id(), ui_thread) << "posted off the UI thread";
                    posted.push_back(std::move(text));
                },
            .run_on_ui =
                [this](std::function<void()> function) {
                    // Work handed over on the UI thread itself runs at once and never enters the
                    // queue. A command answered inside receive() is therefore posted without a
                    // drain, while an answer from another thread waits for one.
                    if (std::this_thread::get_id() == ui_thread) {
                        function();
                        return;
                    }
                    std::lock_guard lock(queue_mutex);
                    queue.push_back(std::move(function));
                },
            .window = [this]() -> shell::PageWindow* { return window_alive ? &window : nullptr; },
        };
    }

    // Runs what waits for the UI thread, as the message loop does.
    void drain() {
        // Ends as soon as the queue is empty instead of waiting for more, so a thread whose work
        // should be seen has to be joined first.
        for (;;) {
            std::function<void()> next;
            {
                // The lock covers only the removal. It is released before the function runs, so
                // other threads can queue more in the meantime and the next round picks it up.
                std::lock_guard lock(queue_mutex);
                if (queue.empty()) return;
                next = std::move(queue.front());
                queue.pop_front();
            }
            next();
        }
    }
};

// The window operations the page may use. set_title is left out although the window offers it, and
// the last test relies on that.
const std::vector<std::string> kGrant{"start_dragging", "toggle_maximize", "minimize", "close"};

std::string command(int id, std::string_view name, std::string_view args = "{}") {
    // Doubled braces print as single ones. Name and arguments go in unescaped, so args must be
    // JSON text: id 2, "fast" and {"n":2} give
    // {"id":2,"kind":"command","command":"fast","args":{"n":2}}.
    return fmt::format(R"({{"id":{},"kind":"command","command":"{}","args":{}}})", id, name, args);
}

TEST(PageRequests, RepliesCarryTheRequestIdAndArriveInTheOrderTheCommandsFinish) {
    FakeApp app;
    FakeWebView view;
    // Copies of the callbacks, which stay usable after the handler has returned and its invocation
    // is gone.
    std::vector<std::function<void(shell::Reply)>> held;
    shell::PageRequestRouter router(
        app,
        [&](shell::Invocation& invocation) {
            if (invocation.command == "slow") {
                // Returning true without having answered means that the command is taken and its
                // reply will follow; returning false would make the router report it as not found.
                held.push_back(invocation.respond);  // answered later
                return true;
            }
            if (invocation.command == "fast") {
                invocation.respond(invocation.args.at("n").dump());
                return true;
            }
            return false;
        },
        kGrant, view.hooks());
    router.setup_done();

    router.receive(command(1, "slow"));
    router.receive(command(2, "fast", R"({"n":2})"));
    view.drain();
    // Request 2 is answered first although it came second: the held request 1 does not block those
    // behind it, and the id tells the page which call a reply belongs to.
    EXPECT_EQ(view.posted, std::vector<std::string>{R"({"id":2,"ok":2})"});

    // The held command answers from another thread; the answer reaches the page only on the UI thread.
    std::thread([&] {
        held.front()(std::string(R"({"mode":"splash","version":"0.1.1","manifest":null})"));
    }).join();
    // After the join the answer has certainly been given, yet posted still holds just the reply to
    // request 2. This shows that the router queued the second reply instead of posting it from the
    // other thread.
    EXPECT_EQ(view.posted.size(), 1u);
    view.drain();
    EXPECT_EQ(view.posted, (std::vector<std::string>{
                               R"({"id":2,"ok":2})",
                               R"({"id":1,"ok":{"mode":"splash","version":"0.1.1","manifest":null}})",
                           }));
}

TEST(PageRequests, ErrorsAreAnsweredUnderTheirIdAndMessagesWithoutAnIdAreDropped) {
    FakeApp app;
    FakeWebView view;
    shell::PageRequestRouter router(
        app,
        [](shell::Invocation& invocation) {
            if (invocation.command != "start_download") return false;
            invocation.respond(std::unexpected("Kein Update ausstehend"));
            return true;
        },
        kGrant, view.hooks());
    router.setup_done();

    // What decides between an error and silence is whether an id can be read. Requests 5 and 6 are
    // malformed but have one, so the page learns of the failure. A missing, negative, fractional
    // or quoted id leaves nobody to answer. The last text is given with its length, 8 characters
    // and the NUL, because it would otherwise end before the NUL.
    const struct {
        std::string text;
        std::optional<std::string> reply;
    } cases[] = {
        {command(3, "start_download"), R"({"id":3,"error":"Kein Update ausstehend"})"},
        {command(4, "nope"), R"({"id":4,"error":"command nope not found"})"},
        {R"({"id":5,"kind":"command"})", R"({"id":5,"error":"malformed message"})"},
        {R"({"id":6,"kind":"command","command":"start_download","args":[1]})",
         R"({"id":6,"error":"malformed message"})"},
        {R"({"kind":"command","command":"start_download"})", std::nullopt},
        {R"({"id":-1,"kind":"command","command":"start_download"})", std::nullopt},
        {R"({"id":"7","kind":"command","command":"start_download"})", std::nullopt},
        {R"({"id":1.5,"kind":"command","command":"start_download"})", std::nullopt},
        {"not json", std::nullopt},
        {std::string("{\"id\":8}\0", 9), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // All cases share one router and view, so earlier replies are removed to compare each case
        // with its own alone.
        view.posted.clear();
        router.receive(c.text);
        view.drain();
        if (c.reply)
            EXPECT_EQ(view.posted, std::vector<std::string>{*c.reply});
        else
            EXPECT_TRUE(view.posted.empty());
    }
}

TEST(PageRequests, MessagesBeforeTheSetupHasEndedWaitAndAreServedInArrivalOrder) {
    FakeApp app;
    FakeWebView view;
    std::vector<std::string> served;
    shell::PageRequestRouter router(
        app,
        [&](shell::Invocation& invocation) {
            served.push_back(invocation.command);
            invocation.respond(std::string("null"));
            return true;
        },
        kGrant, view.hooks());

    // A window operation stands between two commands to show that both kinds wait in the same
    // line.
    router.receive(command(1, "get_boot_state"));
    router.receive(R"({"id":2,"kind":"window","op":"minimize"})");
    router.receive(command(3, "splash_done"));
    // Draining here rules out that the messages were merely handed to the UI queue: the router
    // itself holds them back until setup_done().
    view.drain();
    EXPECT_TRUE(served.empty());
    EXPECT_TRUE(view.posted.empty());
    EXPECT_TRUE(view.window.ops.empty());

    router.setup_done();
    view.drain();
    EXPECT_EQ(served, (std::vector<std::string>{"get_boot_state", "splash_done"}));
    EXPECT_EQ(view.window.ops, std::vector<std::string>{"minimize"});
    // served and ops are separate lists and cannot show how commands and window operations
    // interleave. The ids 1, 2, 3 in the replies do.
    EXPECT_EQ(view.posted, (std::vector<std::string>{R"({"id":1,"ok":null})", R"({"id":2,"ok":null})",
                                                     R"({"id":3,"ok":null})"}));
}

TEST(PageRequests, WindowOperationsGoThroughTheGrantAndFailOnceTheWindowIsGone) {
    FakeApp app;
    FakeWebView view;
    shell::PageRequestRouter router(
        app, [](shell::Invocation&) { return false; }, kGrant, view.hooks());
    router.setup_done();

    router.receive(R"({"id":1,"kind":"window","op":"start_dragging"})");
    router.receive(R"({"id":2,"kind":"window","op":"set_title","args":{"value":"x"}})");
    // From here on the window hook returns null. The operation that follows is in the grant, so
    // its error can only come from the missing window.
    view.window_alive = false;
    router.receive(R"({"id":3,"kind":"window","op":"close"})");
    // The refused set_title left no entry, so the grant is checked before the window is touched.
    // The replies are read without a drain because everything ran on the UI thread.
    EXPECT_EQ(view.window.ops, std::vector<std::string>{"start_dragging"});
    EXPECT_EQ(view.posted, (std::vector<std::string>{
                               R"({"id":1,"ok":null})",
                               R"({"id":2,"error":"window operation set_title not allowed"})",
                               R"({"id":3,"error":"window closed"})",
                           }));
}

}  // namespace
