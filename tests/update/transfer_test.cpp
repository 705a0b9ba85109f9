/*
 * Checks the decisions around a download that need no network: how long a server asks to wait,
 * which scheme to try first, and which mirror addresses stand for a file. retry_after_wait and
 * mirror_addresses are given their whole input and run over tables. SchemeMemory carries state
 * between calls, so its tests depend on the order in which answered and candidates are called.
 */
#include "update/transfer.hpp"

#include <gtest/gtest.h>

#include "update/candidates.hpp"

#include <optional>
#include <string>

using dunekit::update::retry_after_wait;
using dunekit::update::SchemeMemory;
using namespace std::chrono_literals;

// The waits a busy server's Retry-After asks for, read against one clock reading.
TEST(RetryAfter, DelaySecondsAndHttpDatesAreReadAndAnythingElseIsNot) {
    // Sun, 06 Nov 1994 08:49:37 GMT
    const std::chrono::sys_seconds now{784111777s};
    struct Case {
        const char* value;
        // Nothing means the value could not be read, which differs from 0s, a readable wait that
        // is already over.
        std::optional<std::chrono::seconds> wait;
    };
    // The dates count from 08:49:37, so 08:50:07 gives 30 s and the same time on the next day
    // 86,400 s. A number too large for the type gives that same one day. A date in the right form
    // must also exist: 31 February and hour 25 are refused.
    const Case cases[] = {
        {"120", 120s},
        {" 3\t", 3s},
        {"0", 0s},
        {"99999999999999999999999", 86'400s},  // far beyond every bound, without overflow
        {"Sun, 06 Nov 1994 08:50:07 GMT", 30s},
        {"Sun, 06 Nov 1994 08:49:00 GMT", 0s},  // already past: at once
        {"Mon, 07 Nov 1994 08:49:37 GMT", 86'400s},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"soon", std::nullopt},
        {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},  // the obsolete forms are not read
        {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The clock reading is passed in, so the rows with dates give the same wait whenever the
        // test runs.
        EXPECT_EQ(retry_after_wait(c.value, now), c.wait);
    }
}

TEST(SchemeMemory, TheSchemeThatAnsweredComesFirstForEveryLaterAddress) {
    SchemeMemory schemes;
    // Before a server has answered, the address keeps its own scheme first and its twin follows.
    EXPECT_EQ(schemes.candidates("https://a.example/f"),
              (std::vector<std::string>{"https://a.example/f", "http://a.example/f"}));
    // Only the scheme and the server of the answered address count, not its path: an answer for
    // the signature file reorders the candidates for /g.
    schemes.answered("http://a.example/f.minisig");
    EXPECT_EQ(schemes.candidates("https://a.example/g"),
              (std::vector<std::string>{"http://a.example/g", "https://a.example/g"}));
    EXPECT_EQ(schemes.candidates("http://b.example/g"),
              (std::vector<std::string>{"http://b.example/g", "https://b.example/g"}));
    // Credentials never travel in clear, whatever answered before: no plain twin to put first.
    EXPECT_EQ(schemes.candidates("https://u:p@a.example/g"),
              (std::vector<std::string>{"https://u:p@a.example/g"}));
    // A later answer replaces the earlier one for the same server, so even an address given as
    // http now gets https first.
    schemes.answered("https://a.example/g");
    EXPECT_EQ(schemes.candidates("http://a.example/h"),
              (std::vector<std::string>{"https://a.example/h", "http://a.example/h"}));
}

// What one server's port did says nothing of another's: a mirror, or the manifest's server beside the
// release's, keeps its own scheme first until it answered otherwise.
TEST(SchemeMemory, EachServerKeepsItsOwn) {
    SchemeMemory schemes;
    schemes.answered("http://a.example:8443/m");
    // A server is its host with its port. The user and password in the next address do not make it
    // another one, while the address without 8443 does, and it has no remembered scheme yet.
    EXPECT_EQ(schemes.scheme_of("https://a.example:8443/f"), "http://");
    EXPECT_EQ(schemes.scheme_of("https://user:pw@a.example:8443/f"), "http://") << "the same server";
    EXPECT_EQ(schemes.scheme_of("https://a.example/f"), std::nullopt) << "another port, another server";
    EXPECT_EQ(schemes.candidates("https://m1.example/f"),
              (std::vector<std::string>{"https://m1.example/f", "http://m1.example/f"}));
    // The twin differs in its scheme alone: port 8443 stays in both addresses.
    EXPECT_EQ(schemes.candidates("https://a.example:8443/f"),
              (std::vector<std::string>{"http://a.example:8443/f", "https://a.example:8443/f"}));
}

TEST(MirrorAddresses, EachMirrorGetsTheFilesRestOfTheAddress) {
    struct Case {
        const char* name;
        std::string url;
        std::vector<std::string> mirrors;
        std::string site_base;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"below the site's base",
         "https://site.example/linux/version/0.3.0/dunekit",
         {"https://m1.example/dunekit/", "http://m2.example"},
         "https://site.example",
         {"https://m1.example/dunekit/linux/version/0.3.0/dunekit",
          "http://m2.example/linux/version/0.3.0/dunekit"}},
        {"a base with a path stands for that folder",
         "https://host.example/sub/linux/version/0.3.0/dunekit",
         {"https://m1.example/copy/"},
         "https://host.example/sub",
         {"https://m1.example/copy/linux/version/0.3.0/dunekit"}},
        {"the base over the other scheme",
         "http://host.example/sub/version/0.3.0/dunekit.exe",
         {"https://m1.example/"},
         "https://host.example/sub",
         {"https://m1.example/version/0.3.0/dunekit.exe"}},
        {"a folder of the same name is not below the base",
         "https://host.example/subway/f",
         {"https://m1.example/"},
         "https://host.example/sub",
         {"https://m1.example/subway/f"}},
        {"elsewhere: the rest after its server",
         "http://127.0.0.1:4000/version/0.3.0/dunekit.zst?t=1",
         {"http://127.0.0.1:5000/"},
         "https://site.example",
         {"http://127.0.0.1:5000/version/0.3.0/dunekit.zst?t=1"}},
        {"a signature's address alike",
         "https://site.example/version/0.3.0/dunekit.minisig?t=1",
         {"https://m1.example/d"},
         "https://site.example",
         {"https://m1.example/d/version/0.3.0/dunekit.minisig?t=1"}},
        {"no mirrors", "https://site.example/f", {}, "https://site.example", {}},
        {"the address itself and repeats once",
         "https://m1.example/f",
         {"https://m1.example/", "https://m2.example/", "https://m2.example"},
         "",
         {"https://m2.example/f"}},
        {"another scheme gets none", "ftp://site.example/f", {"https://m1.example/"}, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dunekit::update::mirror_addresses(c.url, c.mirrors, c.site_base), c.expected);
    }
}
