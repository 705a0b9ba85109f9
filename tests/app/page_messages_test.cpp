/*
 * Pins the texts exchanged with the page: parse_page_message reads what the page sends, while the
 * two envelopes and event_script build what goes back. Parsed arguments are compared in their
 * compact dumped form.
 */
#include "shell/page_messages.hpp"

#include <gtest/gtest.h>

using dunekit::shell::PageMessage;
using dunekit::shell::parse_page_message;

TEST(PageMessages, ParsesCommandsAndWindowOperations) {
    struct Case {
        const char* text;
        PageMessage::Kind kind;
        const char* name;
        const char* args;
    };
    // A command is named by "command", a window operation by "op". Arguments that are absent or
    // null both become an empty object, so code behind the parser can count on an object.
    const Case cases[] = {
        {R"({"kind":"command","command":"get_boot_state","args":{}})", PageMessage::Kind::Command,
         "get_boot_state", "{}"},
        {R"({"kind":"command","command":"mark_downloaded","args":{"tmpPath":"/x"}})",
         PageMessage::Kind::Command, "mark_downloaded", R"({"tmpPath":"/x"})"},
        {R"({"kind":"command","command":"splash_done"})", PageMessage::Kind::Command, "splash_done", "{}"},
        {R"({"kind":"window","op":"start_dragging","args":null})", PageMessage::Kind::Window,
         "start_dragging", "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto message = parse_page_message(c.text);
        ASSERT_TRUE(message.has_value()) << message.error();
        EXPECT_EQ(message->kind, c.kind);
        EXPECT_EQ(message->name, c.name);
        EXPECT_EQ(message->args.dump(), c.args);
    }
}

TEST(PageMessages, RejectsMalformedMessages) {
    using namespace std::string_literals;
    // The s suffix keeps the length of each text. As plain C strings the last two rows would end
    // at the NUL and turn into valid messages.
    for (const std::string& text :
         {""s, "null"s, "[]"s, "{"s, R"({"kind":"command"})"s, R"({"kind":"command","command":7})"s,
          R"({"kind":"shell","command":"x"})"s, R"({"kind":"command","command":"x","args":[1]})"s,
          R"({"kind":"window","command":"close"})"s,
          // A raw NUL ends the text for the JSON parser; what stands before it must not pass as the message.
          R"({"kind":"command","command":"x"})"s + '\0', R"({"kind":"command","command":"x"})"s + "\0{["s}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_page_message(text), std::unexpected(std::string("malformed message")));
    }
}

// ok_envelope inserts its text unchanged, so the caller must pass valid JSON; error_envelope takes
// plain text and escapes quotes and line breaks itself.
TEST(PageMessages, EnvelopesCarryJsonTextAndErrorTexts) {
    EXPECT_EQ(dunekit::shell::ok_envelope("null"), R"({"ok":null})");
    EXPECT_EQ(dunekit::shell::ok_envelope(R"({"mode":"splash"})"), R"({"ok":{"mode":"splash"}})");
    EXPECT_EQ(dunekit::shell::error_envelope("Schreiben: \"x\"\n"), R"({"error":"Schreiben: \"x\"\n"})");
}

// The payload is already JSON and gets encoded once more, so its own quotes arrive as \" inside
// one string. The test before && makes the script do nothing on a page that has not defined the
// receiver yet.
TEST(PageMessages, EventScriptPassesThePayloadAsOneStringLiteral) {
    EXPECT_EQ(
        dunekit::shell::event_script("update-error", R"("Download: </script>")"),
        R"(window.__dunekitEvent && window.__dunekitEvent("update-error", "\"Download: </script>\"");)");
}
