#include "update/check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "build_config.hpp"
#include "signing.hpp"
#include "temp_dir.hpp"
#include "test_server.hpp"
#include "update_log_file.hpp"

using dunekit::testing::manifest_comment;
using dunekit::testing::RefusedPort;
using dunekit::testing::sign_bytes;
using dunekit::testing::TempDir;
using dunekit::testing::TestServer;
using dunekit::update::CheckOutcome;
using dunekit::update::ManifestTrust;
using dunekit::update::run_update_check;
using dunekit::update::UpdateManifest;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Every test here gives the check an "updater.json" that points at 127.0.0.1 or a valid local
// "latest.json", so that no test reaches the real update server.

namespace {

// The local clock of every check here, and the time the served manifests are published at.
constexpr long long kNow = 1765800000;

struct Checked {
    CheckOutcome outcome;
    std::vector<std::string> log;
};

// The check with the test key, with `records` as the executable's folder (by default the resource folder
// itself), where the newest publishing time is kept too.
Checked check(const TempDir& resources, std::optional<std::filesystem::path> records = std::nullopt) {
    const auto records_dir = records ? *records : resources.path();
    const ManifestTrust trust{
        .public_key = dunekit::testing::public_key_line(),
        .channel = dunekit::UPDATE_CHANNEL,
        .record_folder = records_dir,
        .now = std::chrono::sys_seconds(std::chrono::seconds(kNow)),
    };
    dunekit::testing::clear_update_log();
    auto outcome = run_update_check(resources.path(), records_dir, trust);
    return {std::move(outcome), dunekit::testing::read_update_log()};
}

// Answers `path` with the body and `path` + ".minisig" with its signature, published at `published`.
void serve_signed(TestServer& server, const std::string& path, const std::string& body,
                  long long published = kNow) {
    const std::string signature = sign_bytes(body, manifest_comment(published, dunekit::UPDATE_CHANNEL));
    server.routes().Get(path + ".minisig", [signature](const httplib::Request&, httplib::Response& response) {
        response.set_content(signature, "text/plain");
    });
    server.routes().Get(path, [body](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/json");
    });
}

std::string signed_line() {
    return "manifest signed published=" + std::to_string(kNow);
}

std::string first_line(const TempDir& assets) {
    return "check_now local=" + std::string(dunekit::APP_VERSION) + " assets=" + assets.path().string();
}

std::string config_for(const std::string& manifest_url) {
    return R"({"manifest_url":")" + manifest_url + R"("})";
}

std::string derived(const std::string& version) {
    return std::string(dunekit::UPDATE_CHANNEL_URL) + "/version/" + version + "/" + dunekit::kReleaseFileName;
}

}  // namespace

TEST(UpdateCheck, SwitchedOffWritesTwoLinesAndReadsNothingElse) {
    RefusedPort server;
    TempDir assets;
    assets.write("updater.json", R"({"enabled":false,"manifest_url":")" + server.url("/m") + R"("})");
    assets.write("latest.json", R"({"version":"9.0.0"})");

    const auto checked = check(assets);

    EXPECT_THAT(checked.log, ElementsAre(first_line(assets), "updater disabled"));
    EXPECT_EQ(checked.outcome.assets_dir, assets.path());
    EXPECT_FALSE(checked.outcome.pending);
}

TEST(UpdateCheck, AValidLocalManifestReplacesTheServer) {
    RefusedPort server;  // any request would show as "GET" lines
    struct Case {
        const char* name;
        std::string latest;
        std::string outcome_line;
        std::optional<UpdateManifest> pending;
    };
    const Case cases[] = {
        {"newer, with white space and a leading v",
         R"({"version":" v0.2.0 ","date":"heute","notes":["Neu"]})",
         "UPDATE available remote=0.2.0 download=" + derived("0.2.0"),
         UpdateManifest{"0.2.0", "heute", {"Neu"}, derived("0.2.0")}},
        {"newer, array form with its own address", R"(["0.1.1-beta.2","",[],"https://x/d.exe"])",
         "UPDATE available remote=0.1.1-beta.2 download=https://x/d.exe",
         UpdateManifest{"0.1.1-beta.2", "", {}, "https://x/d.exe"}},
        {"same version", R"({"version":"0.1.1"})", "up to date remote=0.1.1", std::nullopt},
        {"same version with a zero more", R"({"version":"0.1.1.0"})", "up to date remote=0.1.1.0",
         std::nullopt},
        {"older", R"({"version":"0.1.0"})", "up to date remote=0.1.0", std::nullopt},
        {"no digits at all", R"({"version":"beta"})", "up to date remote=beta", std::nullopt},
        {"control characters cannot forge log lines",
         R"({"version":"0.3.0\n[1700000000] up to date remote=0.1.1","download_url":"https://x/d.exe\r\u001b[2J"})",
         R"(UPDATE available remote="0.3.0\n[1700000000] up to date remote=0.1.1" download="https://x/d.exe\r\u{1b}[2J")",
         UpdateManifest{"0.3.0\n[1700000000] up to date remote=0.1.1", "", {}, "https://x/d.exe\r\x1b[2J"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir assets;
        assets.write("updater.json", config_for(" " + server.url("/m") + " "));
        assets.write("latest.json", c.latest);

        const auto checked = check(assets);

        EXPECT_THAT(checked.log, ElementsAre(first_line(assets), "manifest_url=" + server.url("/m"),
                                             "using local latest.json", c.outcome_line));
        EXPECT_EQ(checked.outcome.pending, c.pending);
    }
}

TEST(UpdateCheck, AnInvalidLocalManifestFallsThroughToTheServerSilently) {
    TestServer server;
    serve_signed(server, "/m", R"({"version":"0.3.0","notes":["a","b"]})");
    server.start();
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> make_latest;
    };
    const Case cases[] = {
        {"version as number", [](const TempDir& d) { d.write("latest.json", R"({"version":1})"); }},
        {"byte-order mark (the server would accept it, the local file not)",
         [](const TempDir& d) { d.write("latest.json", "\xEF\xBB\xBF{\"version\":\"9.0\"}"); }},
        {"surrounding white space is fine, but a bare version is not",
         [](const TempDir& d) { d.write("latest.json", " 9.0 "); }},
        {"Unicode white space around is not trimmed",
         [](const TempDir& d) { d.write("latest.json", "\xC2\xA0{\"version\":\"9.0\"}\xE3\x80\x80"); }},
        {"a NUL byte after the value",
         [](const TempDir& d) { d.write("latest.json", std::string(R"({"version":"9.0"})") + '\0'); }},
        {"not UTF-8",
         [](const TempDir& d) { d.write("latest.json", "{\"version\":\"9.0\",\"date\":\"\xFF\"}"); }},
        {"a folder of that name",
         [](const TempDir& d) { std::filesystem::create_directory(d.path() / "latest.json"); }},
        // Files that would hold up the start for ever or fill the memory: only regular files are read.
        {"a FIFO nobody writes to",
         [](const TempDir& d) { ::mkfifo((d.path() / "latest.json").c_str(), 0644); }},
        {"a link to an endless device",
         [](const TempDir& d) { std::filesystem::create_symlink("/dev/zero", d.path() / "latest.json"); }},
        {"a valid manifest of more than 10 MiB",
         [](const TempDir& d) {
             d.write("latest.json", R"({"version":"9.0","date":")" + std::string(10 << 20, 'x') + "\"}");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir assets;
        assets.write("updater.json", config_for(server.url("/m")));
        c.make_latest(assets);

        const auto checked = check(assets);

        EXPECT_THAT(checked.log,
                    ElementsAre(first_line(assets), "manifest_url=" + server.url("/m"),
                                "using local latest.json", "GET " + server.url("/m"),
                                StartsWith("body_len=37 head="), "GET " + server.url("/m.minisig"),
                                signed_line(), "UPDATE available remote=0.3.0 download=" + derived("0.3.0")));
        EXPECT_EQ(checked.outcome.pending, (UpdateManifest{"0.3.0", "", {"a", "b"}, derived("0.3.0")}));
    }
}

// "updater.json" and "latest.json" need no signature, so they are read only where nobody but the user (or
// root) can have put them; a working folder anyone may write in is passed over, and the server decides.
TEST(UpdateCheck, LocalFilesThatOthersCouldHaveWrittenArePassedOver) {
    TestServer server;
    serve_signed(server, "/m", R"({"version":"0.3.0"})");
    server.start();
    const bool root = ::geteuid() == 0;
    constexpr unsigned kNobody = 65534;
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> share;  // makes the folder or the file writable by others
        std::string why;                            // empty: the local manifest is read
        bool needs_root = false;                    // to hand the folder to another user or group
    };
    const auto folder_mode = [](mode_t mode) {
        return [mode](const TempDir& d) { ASSERT_EQ(::chmod(d.path().c_str(), mode), 0); };
    };
    const Case cases[] = {
        {"the user's own folder and file, others may read them", folder_mode(0755), ""},
        {"a folder every user may write in", folder_mode(0777), "its folder is writable by every user"},
        {"a shared folder such as /tmp, sticky", folder_mode(01777), "its folder is writable by every user"},
        {"a folder of another group that group may write in",
         [](const TempDir& d) {
             ASSERT_EQ(::chown(d.path().c_str(), static_cast<uid_t>(-1), kNobody), 0);
             ASSERT_EQ(::chmod(d.path().c_str(), 0775), 0);
         },
         "its folder is writable by its group", true},
        {"a folder of another user",
         [](const TempDir& d) { ASSERT_EQ(::chown(d.path().c_str(), kNobody, static_cast<gid_t>(-1)), 0); },
         "its folder is owned by another user", true},
        {"a manifest every user may write to",
         [](const TempDir& d) { ASSERT_EQ(::chmod((d.path() / "latest.json").c_str(), 0666), 0); },
         "it is writable by every user"},
        {"a manifest of another user",
         [](const TempDir& d) {
             ASSERT_EQ(::chown((d.path() / "latest.json").c_str(), kNobody, kNobody), 0);
         },
         "it is owned by another user", true},
    };
    const std::string default_url = dunekit::DEFAULT_MANIFEST_URL;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && !root) continue;  // only root hands files to others
        TempDir assets;
        assets.write("updater.json", "{}");  // makes the folder the assets folder; the built-in address
        assets.write("latest.json", R"({"version":"9.0.0"})");
        c.share(assets);

        const auto checked = check(assets);

        if (c.why.empty()) {
            EXPECT_THAT(checked.log,
                        ElementsAre(first_line(assets), "manifest_url=" + default_url,
                                    "using local latest.json", StartsWith("UPDATE available remote=9.0.0")));
            continue;
        }
        std::vector<std::string> expected{first_line(assets)};
        const bool folder = c.why.starts_with("its folder");
        if (folder) expected.push_back((assets.path() / "updater.json").string() + " passed over: " + c.why);
        expected.push_back("manifest_url=" + default_url);
        expected.push_back((assets.path() / "latest.json").string() + " passed over: " + c.why);
        expected.push_back("GET " + default_url);
        ASSERT_GE(checked.log.size(), expected.size()) << ::testing::PrintToString(checked.log);
        EXPECT_EQ(std::vector(checked.log.begin(), checked.log.begin() + expected.size()), expected);
        EXPECT_FALSE(checked.outcome.pending) << "the local manifest was read";
    }

    // A configuration that would switch the updater off, in a folder anyone may write in.
    TempDir assets;
    assets.write("updater.json", R"({"enabled":false,"manifest_url":")" + server.url("/m") + R"("})");
    ASSERT_EQ(::chmod(assets.path().c_str(), 0777), 0);

    const auto checked = check(assets);

    ASSERT_GE(checked.log.size(), 4u) << ::testing::PrintToString(checked.log);
    EXPECT_EQ(std::vector(checked.log.begin(), checked.log.begin() + 4),
              (std::vector<std::string>{first_line(assets),
                                        (assets.path() / "updater.json").string() +
                                            " passed over: its folder is writable by every user",
                                        "manifest_url=" + default_url, "GET " + default_url}))
        << "the updater stays on and asks the server at the built-in address";
}

TEST(UpdateCheck, WithoutLocalManifestTheServerAnswerDecides) {
    TestServer server;
    serve_signed(server, "/m", "0.1.1");
    server.start();
    TempDir assets;
    assets.write("updater.json", config_for(server.url("/m")));

    const auto checked = check(assets);

    EXPECT_THAT(checked.log,
                ElementsAre(first_line(assets), "manifest_url=" + server.url("/m"), "GET " + server.url("/m"),
                            R"(body_len=5 head="0.1.1")", "GET " + server.url("/m.minisig"), signed_line(),
                            "up to date remote=0.1.1"));
    EXPECT_FALSE(checked.outcome.pending);
}

TEST(UpdateCheck, APasswordInTheAddressNeverReachesTheLog) {
    TestServer server;
    std::string authorization;
    server.routes().Get("/m", [&](const httplib::Request& request, httplib::Response& response) {
        authorization = request.get_header_value("Authorization");
        response.status = 404;
    });
    server.start();
    TempDir assets;
    const std::string url = "http://nutzer:geheim@127.0.0.1:" + std::to_string(server.port()) + "/m";
    assets.write("updater.json", config_for(url));

    const auto checked = check(assets);

    EXPECT_FALSE(authorization.empty()) << "the address's credentials are still used";
    const std::string masked = "http://nutzer:***@127.0.0.1:" + std::to_string(server.port()) + "/m";
    EXPECT_THAT(checked.log, ::testing::Contains("manifest_url=" + masked));
    EXPECT_THAT(checked.log, ::testing::Contains("GET " + masked));
    for (const auto& line : checked.log) EXPECT_EQ(line.find("geheim"), std::string::npos) << line;
}

TEST(UpdateCheck, AServerUnreachableOnBothSchemesMeansNoUpdate) {
    RefusedPort server;
    TempDir assets;
    assets.write("updater.json", config_for(server.url("/m")));

    const auto started = std::chrono::steady_clock::now();
    const auto checked = check(assets);

    // Refused at once on both schemes: the 8 s connection limit of each request is never waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    EXPECT_THAT(checked.log,
                ElementsAre(first_line(assets), "manifest_url=" + server.url("/m"), "GET " + server.url("/m"),
                            StartsWith("GET err: "), "GET " + server.url("/m", "https"),
                            StartsWith("GET err: "), "no manifest / fetch failed"));
    EXPECT_FALSE(checked.outcome.pending);
}

TEST(UpdateCheck, AnInvalidConfigurationIsIgnoredAsAWhole) {
    // "enabled" false in an invalid file does not count: the check runs with the default address (here
    // answered by the local manifest, so nothing goes out).
    TempDir assets;
    assets.write("updater.json", R"({"enabled":false,"manifest_url":null})");
    assets.write("latest.json", R"({"version":"0.1.1"})");

    const auto checked = check(assets);

    EXPECT_THAT(checked.log,
                ElementsAre(first_line(assets), "manifest_url=" + std::string(dunekit::DEFAULT_MANIFEST_URL),
                            "using local latest.json", "up to date remote=0.1.1"));
}

TEST(UpdateCheck, EveryRunChecksAgain) {
    RefusedPort server;
    TempDir assets;
    assets.write("updater.json", config_for(server.url("/m")));
    assets.write("latest.json", R"({"version":"0.2"})");

    dunekit::testing::clear_update_log();
    const auto first = run_update_check(assets.path(), assets.path());
    assets.write("latest.json", R"({"version":"0.1"})");
    const auto second = run_update_check(assets.path(), assets.path());

    EXPECT_TRUE(first.pending);
    EXPECT_FALSE(second.pending);
    const auto log = dunekit::testing::read_update_log();
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(log[3], "UPDATE available remote=0.2 download=" + derived("0.2"));
    EXPECT_EQ(log[4], first_line(assets));
    EXPECT_EQ(log[7], "up to date remote=0.1");
}

namespace {

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(UpdateCheck, AVersionThatFailedHereIsPassedOverUntilANewerOneComes) {
    // The record of failed versions lives beside the executable; a newer release ends the record of the
    // older ones, so that a rollback for a passing reason does not hold back a release for ever.
    RefusedPort server;
    struct Case {
        const char* version;
        std::string outcome_line;
        bool pending;
        const char* record_after;  // nullptr: no record left
    };
    const Case cases[] = {
        {"0.2.0", "failed before, not offered remote=0.2.0", false, "0.2.0\t1700000100\texit 3\n"},
        {" v0.2.0 ", "failed before, not offered remote=0.2.0", false, "0.2.0\t1700000100\texit 3\n"},
        {"0.1.5", "failed before, not offered remote=0.1.5", false,
         "0.1.5\t1700000000\thang\n0.2.0\t1700000100\texit 3\n"},
        {"0.2.1", "UPDATE available remote=0.2.1 download=" + derived("0.2.1"), true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        TempDir assets;
        assets.write("updater.json", config_for(server.url("/m")));
        assets.write("latest.json", std::string(R"({"version":")") + c.version + R"("})");
        assets.write("dunekit_failed.txt", "0.1.5\t1700000000\thang\n0.2.0\t1700000100\texit 3\n");

        const auto checked = check(assets);

        EXPECT_THAT(checked.log, ElementsAre(first_line(assets), "manifest_url=" + server.url("/m"),
                                             "using local latest.json", c.outcome_line));
        EXPECT_EQ(checked.outcome.pending.has_value(), c.pending);
        const auto record = assets.path() / "dunekit_failed.txt";
        if (c.record_after)
            EXPECT_EQ(read_text(record), c.record_after);
        else
            EXPECT_FALSE(std::filesystem::exists(record));
    }
}

TEST(UpdateCheck, TheRolloutOffersAReleaseToTheBucketsBelowItsPercentage) {
    // Served by the server, so that a rollout the strict reading refuses (another type) reaches the lenient
    // one, which must hold the release back too.
    struct Case {
        const char* name;
        std::string bucket;
        std::string rollout_member;            // spliced into the manifest; empty: no member
        std::optional<std::string> held_back;  // the rest of the log line, or nothing when offered
    };
    const Case cases[] = {
        {"missing member: every install", "99\n", "", std::nullopt},
        {"100: every install", "99\n", R"(,"rollout":100)", std::nullopt},
        {"0 halts it", "0\n", R"(,"rollout":0)", "rollout=0 bucket=0"},
        {"1: only bucket 0", "0\n", R"(,"rollout":1)", std::nullopt},
        {"1: not bucket 1", "1\n", R"(,"rollout":1)", "rollout=1 bucket=1"},
        {"50: bucket 49 is inside", "49\n", R"(,"rollout":50)", std::nullopt},
        {"50: bucket 50 is outside", "50\n", R"(,"rollout":50)", "rollout=50 bucket=50"},
        {"50 written without a line end", "42", R"(,"rollout":50)", std::nullopt},
        {"above 100", "0\n", R"(,"rollout":101)", "rollout=101 bucket=0"},
        {"negative", "0\n", R"(,"rollout":-1)", "rollout=-1 bucket=0"},
        {"beyond 64 bits", "0\n", R"(,"rollout":18446744073709551616)", "rollout=malformed bucket=0"},
        {"a text", "0\n", R"(,"rollout":"50")", "rollout=malformed bucket=0"},
        {"a fraction", "0\n", R"(,"rollout":50.0)", "rollout=malformed bucket=0"},
        {"null", "0\n", R"(,"rollout":null)", "rollout=malformed bucket=0"},
        {"a list", "0\n", R"(,"rollout":[50])", "rollout=malformed bucket=0"},
        {"named twice, the last one halts", "0\n", R"(,"rollout":100,"rollout":0)", "rollout=0 bucket=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = R"({"version":"0.3.0")" + c.rollout_member + "}";
        TestServer server;
        serve_signed(server, "/m", answer);
        server.start();
        TempDir assets;
        assets.write("updater.json", config_for(server.url("/m")));
        assets.write("rollout_bucket.txt", c.bucket);

        const auto checked = check(assets);

        ASSERT_FALSE(checked.log.empty());
        if (c.held_back) {
            EXPECT_EQ(checked.log.back(), "held back by rollout remote=0.3.0 " + *c.held_back);
            EXPECT_FALSE(checked.outcome.pending);
        } else {
            EXPECT_EQ(checked.log.back(), "UPDATE available remote=0.3.0 download=" + derived("0.3.0"));
            EXPECT_TRUE(checked.outcome.pending);
        }
        EXPECT_EQ(read_text(assets.path() / "rollout_bucket.txt"), c.bucket)
            << "a valid bucket is kept as it is";
    }
}

TEST(UpdateCheck, ALocalManifestHaltedAtZeroIsNotOffered) {
    RefusedPort server;
    TempDir assets;
    assets.write("updater.json", config_for(server.url("/m")));
    assets.write("latest.json", R"({"version":"0.3.0","rollout":0})");
    assets.write("rollout_bucket.txt", "0\n");

    const auto checked = check(assets);

    EXPECT_THAT(checked.log,
                ElementsAre(first_line(assets), "manifest_url=" + server.url("/m"), "using local latest.json",
                            "held back by rollout remote=0.3.0 rollout=0 bucket=0"));
    EXPECT_FALSE(checked.outcome.pending);
}

TEST(UpdateCheck, TheBucketIsDrawnOnceAndKeptAcrossChecks) {
    // A missing or unreadable bucket is drawn anew and kept; later checks read it back. Rollout 0 makes the
    // log show the bucket in use whatever was drawn.
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> make_bucket;
    };
    const Case cases[] = {
        {"missing", [](const TempDir&) {}},
        {"empty", [](const TempDir& d) { d.write("rollout_bucket.txt", ""); }},
        {"100 is no bucket", [](const TempDir& d) { d.write("rollout_bucket.txt", "100\n"); }},
        {"negative", [](const TempDir& d) { d.write("rollout_bucket.txt", "-1\n"); }},
        {"trailing text", [](const TempDir& d) { d.write("rollout_bucket.txt", "7x\n"); }},
        {"white space in front", [](const TempDir& d) { d.write("rollout_bucket.txt", " 7\n"); }},
        {"two line ends", [](const TempDir& d) { d.write("rollout_bucket.txt", "7\n\n"); }},
    };
    RefusedPort server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir assets;
        assets.write("updater.json", config_for(server.url("/m")));
        assets.write("latest.json", R"({"version":"0.3.0","rollout":0})");
        c.make_bucket(assets);

        const auto first = check(assets);
        const std::string kept = read_text(assets.path() / "rollout_bucket.txt");
        const auto second = check(assets);

        ASSERT_TRUE(kept.ends_with('\n')) << kept;
        const int bucket = std::stoi(kept);
        EXPECT_GE(bucket, 0);
        EXPECT_LT(bucket, 100);
        EXPECT_EQ(std::to_string(bucket) + "\n", kept);
        const std::string line =
            "held back by rollout remote=0.3.0 rollout=0 bucket=" + std::to_string(bucket);
        EXPECT_EQ(first.log.back(), line);
        EXPECT_EQ(second.log, first.log);
        EXPECT_EQ(read_text(assets.path() / "rollout_bucket.txt"), kept);
    }
}

// A start whose bucket cannot be kept must not draw one: redrawn at every start, a 10 % rollout would
// reach most installs after a few starts. Only a release at 100 % is offered to it.
TEST(UpdateCheck, AStartWhoseBucketCannotBeKeptIsHeldBackUnlessTheReleaseGoesToAll) {
    struct Case {
        const char* rollout;
        bool offered;
    };
    const Case cases[] = {{"1", false}, {"50", false}, {"99", false}, {"100", true}};
    RefusedPort server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rollout);
        TempDir assets;
        assets.write("updater.json", config_for(server.url("/m")));
        assets.write("latest.json", std::string(R"({"version":"0.3.0","rollout":)") + c.rollout + "}");
        const auto records = assets.path() / "no such folder";

        const auto checked = check(assets, records);

        ASSERT_EQ(checked.log.size(), 5u);
        EXPECT_EQ(checked.log[3], "rollout bucket not kept: No such file or directory");
        if (c.offered) {
            EXPECT_THAT(checked.log[4], StartsWith("UPDATE available remote=0.3.0 "));
        } else {
            EXPECT_EQ(checked.log[4],
                      std::string("held back by rollout remote=0.3.0 rollout=") + c.rollout + " bucket=none");
        }
        EXPECT_EQ(checked.outcome.pending.has_value(), c.offered);
        EXPECT_FALSE(std::filesystem::exists(assets.path() / "rollout_bucket.txt"))
            << "nor is one kept in the assets folder";
    }
}

TEST(UpdateCheck, TheBucketIsKeptBesideTheExecutableAndOneFromTheAssetsFolderCarriedOver) {
    RefusedPort server;
    struct Case {
        const char* name;
        const char* in_assets;  // an earlier version's bucket in the assets folder; nullptr: none
        const char* kept;       // the bucket kept beside the executable; nullptr: any drawn one
    };
    const Case cases[] = {{"drawn", nullptr, nullptr},
                          {"carried over", "42\n", "42\n"},
                          {"a broken one is drawn anew", "x\n", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir assets, records;
        assets.write("updater.json", config_for(server.url("/m")));
        assets.write("latest.json", R"({"version":"0.3.0","rollout":0})");
        if (c.in_assets) assets.write("rollout_bucket.txt", c.in_assets);

        const auto first = check(assets, records.path());
        const std::string kept = read_text(records.path() / "rollout_bucket.txt");
        const auto second = check(assets, records.path());

        ASSERT_FALSE(kept.empty());
        if (c.kept) {
            EXPECT_EQ(kept, c.kept);
        }
        EXPECT_EQ(first.log.back(),
                  "held back by rollout remote=0.3.0 rollout=0 bucket=" + kept.substr(0, kept.size() - 1));
        EXPECT_EQ(second.log, first.log) << "the same bucket at the next start";
        EXPECT_EQ(read_text(assets.path() / "rollout_bucket.txt"), c.in_assets ? c.in_assets : "")
            << "the assets folder is only read";
        EXPECT_FALSE(std::filesystem::exists(records.path() / "rollout_bucket.txt.tmp"));
    }
}

TEST(UpdateCheck, NoBucketIsDrawnForAReleaseWithoutRolloutOrOneNotNewer) {
    RefusedPort server;
    for (const char* latest : {R"({"version":"0.3.0"})", R"({"version":"0.1.1","rollout":0})"}) {
        SCOPED_TRACE(latest);
        TempDir assets;
        assets.write("updater.json", config_for(server.url("/m")));
        assets.write("latest.json", latest);

        check(assets);

        EXPECT_FALSE(std::filesystem::exists(assets.path() / "rollout_bucket.txt"));
    }
}

TEST(UpdateCheck, AHaltedReleaseCannotBeUndoneByReplayingItsOlderManifest) {
    // Published at kNow - 100 for every install, halted at kNow; someone on the path then answers with the
    // older manifest, whose signature is still the publisher's.
    const std::string released = R"({"version":"0.3.0","notes":["Neu"]})";
    const std::string halted = R"({"version":"0.3.0","notes":["Neu"],"rollout":0})";
    TempDir assets;
    assets.write("rollout_bucket.txt", "0\n");

    const auto served = [&](const std::string& body, long long published) {
        auto server = std::make_unique<TestServer>();
        serve_signed(*server, "/m", body, published);
        server->start();
        assets.write("updater.json", config_for(server->url("/m")));
        return server;
    };
    {
        const auto server = served(released, kNow - 100);
        const auto first = check(assets);
        EXPECT_TRUE(first.outcome.pending) << "the release, before the halt";
    }
    {
        const auto server = served(halted, kNow);
        const auto halt = check(assets);
        EXPECT_EQ(halt.log.back(), "held back by rollout remote=0.3.0 rollout=0 bucket=0");
        EXPECT_FALSE(halt.outcome.pending);
    }
    const auto server = served(released, kNow - 100);
    const auto replayed = check(assets);

    EXPECT_THAT(replayed.log,
                ::testing::Contains("manifest refused: published " + std::to_string(kNow - 100) +
                                    " before the newest accepted manifest of " + std::to_string(kNow)));
    EXPECT_EQ(replayed.log.back(), "no manifest / fetch failed");
    EXPECT_FALSE(replayed.outcome.pending);
}
