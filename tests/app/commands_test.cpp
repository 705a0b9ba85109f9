/*
 * Sends hand-built invocations through dunekit::app::dispatch and checks whether the command was
 * taken, how often it answered and with what. call() runs one command over a FakeApp and gathers
 * this in an Outcome. register_state() supplies the UpdaterState that some commands look up, so
 * leaving it out brings about their "state not managed" errors. Expected replies are JSON texts or
 * error texts, wrapped by ok() and error().
 */
#include "app/commands.hpp"

#include <gtest/gtest.h>

#include "app/updater_state.hpp"
#include "fake_shell.hpp"
#include "signing.hpp"
#include "temp_dir.hpp"

using dunekit::app::UpdaterState;
using dunekit::testing::FakeApp;
using dunekit::update::UpdateManifest;
using json = nlohmann::json;

namespace {

// The reply starts as an error, so a command that stays silent cannot pass for one that succeeded.
// The count is kept apart because a second answer would overwrite the first unnoticed.
struct Outcome {
    bool handled = false;
    int answers = 0;
    dunekit::shell::Reply reply = std::unexpected("no answer");
};

Outcome call(FakeApp& app, const std::string& command, json args = json::object()) {
    Outcome outcome;
    // The callback holds a reference to the local outcome, so only answers given before dispatch
    // returns are collected; a later one would write to an object that is gone.
    dunekit::shell::Invocation invocation{command, std::move(args), app, [&](dunekit::shell::Reply reply) {
                                              ++outcome.answers;
                                              outcome.reply = std::move(reply);
                                          }};
    outcome.handled = dunekit::app::dispatch(invocation);
    return outcome;
}

// Call this at most once per app: the managed state keeps the first object of a type and discards
// the next.
void register_state(FakeApp& app, std::optional<UpdateManifest> pending = std::nullopt) {
    app.managed_state.manage(std::make_shared<UpdaterState>("resources", std::move(pending)));
}

// ok() and error() fill different sides of the Reply, so a success never compares equal to an
// error with the same text.
dunekit::shell::Reply ok(std::string json_text) {
    return json_text;
}
dunekit::shell::Reply error(std::string text) {
    return std::unexpected(std::move(text));
}

}  // namespace

TEST(Commands, AnswersEachCommandOnceWithItsResult) {
    struct Case {
        const char* command;
        json args;
        bool with_state;
        bool with_window;
        dunekit::shell::Reply expected;
    };
    // Each failing row has a single cause: where an argument is wrong the state is registered, and
    // where the state is missing the arguments are valid. The rows therefore do not depend on
    // which of the two is checked first. The window commands run without a state, which shows that
    // they do not need one.
    const Case cases[] = {
        {"get_boot_state", json::object(), true, true,
         ok(R"({"mode":"splash","version":"0.1.1","manifest":null})")},
        {"get_boot_state", json::object(), false, true,
         error("state not managed for command `get_boot_state`")},
        {"prepare_update_window", json::object(), false, true, ok("null")},
        {"prepare_update_window", json::object(), false, false, error("main window missing")},
        {"splash_done", json::object(), false, true, ok("null")},
        {"splash_done", json::object(), false, false, error("main window missing")},
        {"skip_update_to_main", json::object(), false, true, ok("null")},
        {"skip_update_to_main", json::object(), false, false, error("main window missing")},
        {"mark_downloaded", {{"tmpPath", "/tmp/dunekit_update.exe"}}, true, true, ok("null")},
        {"mark_downloaded", json::object(), true, true,
         error("invalid args `tmpPath` for command `mark_downloaded`: missing")},
        {"mark_downloaded",
         {{"tmpPath", 7}},
         true,
         true,
         error("invalid args `tmpPath` for command `mark_downloaded`: expected a string")},
        {"mark_downloaded",
         {{"tmpPath", "x"}},
         false,
         true,
         error("state not managed for command `mark_downloaded`")},
        // Without a pending update no thread starts and no event follows.
        {"start_download", json::object(), true, true, error("Kein Update ausstehend")},
        {"start_download", json::object(), false, true,
         error("state not managed for command `start_download`")},
        {"apply_update", {{"hideNotes", false}}, true, true, error("Keine Update-Datei")},
        {"apply_update",
         {{"hideNotes", "true"}},
         true,
         true,
         error("invalid args `hideNotes` for command `apply_update`: expected a boolean")},
        {"apply_update", json::object(), true, true,
         error("invalid args `hideNotes` for command `apply_update`: missing")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << " " << c.args.dump() << " state=" << c.with_state
                                        << " window=" << c.with_window);
        // A new app for each row, since a registered state cannot be replaced and a removed window
        // would stay removed for the rows after it.
        FakeApp app;
        if (c.with_state) register_state(app);
        if (!c.with_window) app.main = nullptr;
        const Outcome outcome = call(app, c.command, c.args);
        EXPECT_TRUE(outcome.handled);
        EXPECT_EQ(outcome.answers, 1);
        EXPECT_EQ(outcome.reply, c.expected);
        // No row may emit an event or leave an exit code; apply_update in particular has to stop
        // at its error when no file was marked as downloaded.
        EXPECT_TRUE(app.events.empty());
        EXPECT_FALSE(app.exit_code);
    }
}

// Names must match exactly: other letter case, a trailing space or a hyphen for the underscore is
// enough to miss. dispatch then returns false and leaves the callback uncalled, so that its caller
// can give the one answer itself.
TEST(Commands, UnknownNamesAreNotHandledAndNotAnswered) {
    for (const char* name :
         {"Get_Boot_State", "GET_BOOT_STATE", "splash_done ", "", "start-download", "unknown"}) {
        SCOPED_TRACE(name);
        FakeApp app;
        register_state(app);
        const Outcome outcome = call(app, name);
        EXPECT_FALSE(outcome.handled);
        EXPECT_EQ(outcome.answers, 0);
        EXPECT_TRUE(app.main->ops.empty());
    }
}

TEST(Commands, BootStateCarriesThePendingManifestInMemberOrder) {
    FakeApp app;
    register_state(
        app, UpdateManifest{.version = "0.2.0", .date = "", .notes = {}, .download_url = "https://u/x.exe"});
    // Compared as text because the order of the members counts here. The outer version is the
    // running program's, the inner one the update's. An empty date and an empty list of notes stay
    // in the answer as "" and [], neither dropped nor turned into null.
    const char* expected =
        R"({"mode":"update","version":"0.1.1","manifest":{"version":"0.2.0","date":"","notes":[],"download_url":"https://u/x.exe"}})";
    EXPECT_EQ(call(app, "get_boot_state").reply, ok(expected));
    EXPECT_EQ(call(app, "get_boot_state").reply, ok(expected));  // every call gives the same answer
}

TEST(Commands, BootStateEscapesTextsAsJson) {
    FakeApp app;
    register_state(app, UpdateManifest{.version = "1.0",
                                       .date = "14. Dez \"2026\"",
                                       .notes = {"Zeile\n2", "Größer"},
                                       .download_url = "u"});
    const auto reply = call(app, "get_boot_state").reply;
    ASSERT_TRUE(reply.has_value());
    // Parsed back rather than compared as text: quotes, line breaks and umlauts may be escaped in
    // more than one valid way, and what matters is that they come out unchanged.
    const auto parsed = json::parse(*reply);
    EXPECT_EQ(parsed["manifest"]["date"], "14. Dez \"2026\"");
    EXPECT_EQ(parsed["manifest"]["notes"], json({"Zeile\n2", "Größer"}));
}

TEST(Commands, MarkDownloadedStoresAndReplacesThePath) {
    FakeApp app;
    register_state(app);
    // This points to the same object the commands find, so the test can read what they stored
    // without going through another command.
    const auto state = app.managed_state.get<UpdaterState>();
    EXPECT_EQ(state->downloaded(), std::nullopt);
    call(app, "mark_downloaded", {{"tmpPath", "/a"}});
    EXPECT_EQ(state->downloaded(), "/a");
    call(app, "mark_downloaded", {{"tmpPath", "/b"}});
    EXPECT_EQ(state->downloaded(), "/b");
    call(app, "mark_downloaded", json::object());  // an argument error stores nothing
    EXPECT_EQ(state->downloaded(), "/b");
}

// Objects are found by their type alone. A refused registration leaves the first object in place,
// and asking for a type that was never registered gives a null pointer.
TEST(ManagedState, SecondRegistrationOfATypeIsDiscarded) {
    dunekit::shell::ManagedState managed;
    EXPECT_TRUE(managed.manage(std::make_shared<int>(1)));
    EXPECT_FALSE(managed.manage(std::make_shared<int>(2)));
    EXPECT_EQ(*managed.get<int>(), 1);
    EXPECT_EQ(managed.get<double>(), nullptr);
}

TEST(Commands, AVersionOnTrialReportsItsOwnVersionOnceAfterItsFirstAnswer) {
    dunekit::testing::TempDir folder;
    folder.write("dunekit_trial.txt", "trial 0.1.1\n");
    FakeApp app;
    auto state = std::make_shared<UpdaterState>("resources", std::nullopt);
    // Has to come before the first command, since the report follows the first answer. The file
    // names 0.1.1, the version that the boot state reports too.
    state->put_on_trial(folder.path());
    app.managed_state.manage(state);

    EXPECT_EQ(call(app, "get_boot_state").answers, 1);
    // The whole file is compared, so the test notices both a lost trial line and a second proven
    // line; a search for the text would miss the latter.
    EXPECT_EQ(dunekit::testing::read_whole(folder.path() / "dunekit_trial.txt"),
              "trial 0.1.1\nproven 0.1.1\n");
    call(app, "splash_done");
    EXPECT_EQ(dunekit::testing::read_whole(folder.path() / "dunekit_trial.txt"),
              "trial 0.1.1\nproven 0.1.1\n")
        << "one report only";
}
