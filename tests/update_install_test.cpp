#include "base/text.h"
#include "jobs/update_install.h"
#include "support/https_server.h"
#include "support/update_support.h"

#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A fixed seed always yields the same bytes, so distinct seeds give distinct packages when testing
// replacement.
std::string package_bytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// lstat does not follow links. A missing path returns 0, which fails any 0600 or 0700 expectation.
unsigned mode_of(const fs::path& path)
{
    struct stat info { };
    if (lstat(path.c_str(), &info) != 0)
        return 0;
    // 07777 keeps the permission, setuid, setgid and sticky bits, so any extra bit also fails the
    // comparison.
    return info.st_mode & 07777;
}

// A home, a local download server, and a stand-in shell that records its arguments and the bytes it was handed
// instead of running them.
class InstallUpdate : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.ok());
        const std::string folder = sh.folder().string();
        // The rename makes args appear only after every argument is written, so sh_was_started
        // never sees a partial list.
        sh.install(format_text("#!/bin/bash\nprintf '%s\\n' \"$@\" > '{}/args.part'\n"
                               "/bin/cat \"$1\" > '{}/ran'\n"
                               "/bin/mv '{}/args.part' '{}/args'\n",
            folder, folder, folder, folder));
    }

    // No after_check hook is set, so nothing runs between verification and start.
    UpdateStart stand_in() const { return { sh.path().string(), {} }; }

    HttpEndpoint source(std::chrono::milliseconds timeout = 5s) const
    {
        // The trailing slash makes this the prefix; every accepted package URL must begin with
        // exactly these bytes.
        return { server.base() + "/", server.ca_file().string(), timeout };
    }

    Release release(std::string version, std::string url, std::string sha256) const
    {
        // The windows package is a fixed placeholder; the url and digest given here fill the linux
        // package.
        return { std::move(version), { { "https://w/x.exe", "00" }, { std::move(url), std::move(sha256) } } };
    }

    // Serves the bytes under /downloads/ and returns a release naming them with their digest.
    Release serving(std::string_view version, const std::string& bytes, std::string mode = "normal")
    {
        // The download path includes the version but is separate from the saved file name, which
        // the tests check on their own.
        std::string path = format_text("/downloads/quillmark-{}.run", version);
        server.set_routes({ { path, route(200, bytes, std::move(mode)) } });
        return release(std::string(version), server.base() + path, sha256_hex(bytes));
    }

    fs::path updates() const { return home.data_folder() / "updates"; }
    bool sh_was_started() const { return fs::exists(sh.folder() / "args"); }

    ScopedHome home;
    LocalHttpsServer server;
    StandInShell sh;
};

}

TEST_F(InstallUpdate, RefusesAddressesOutsideThePrefixBeforeAnyRequest)
{
    std::string digest = sha256_hex("x");
    // Each case is refused by comparing bytes against the prefix. For example, ":{port}0/" fails
    // because the prefix ends ":{port}/", the bare base lacks the final slash, and "HTTPS" differs
    // in case.
    const std::string urls[] = {
        format_text("http://127.0.0.1:{}/quillmark.run", server.port()),
        format_text("https://localhost:{}/quillmark.run", server.port()), // the same server by another name
        format_text("HTTPS://127.0.0.1:{}/quillmark.run", server.port()),
        format_text("https://127.0.0.1:{}", server.port()), // shorter than the prefix
        format_text("https://127.0.0.1:{}0/quillmark.run", server.port()),
        "",
    };
    server.set_routes({ { "/quillmark.run", route(200, "x") } });
    for (const std::string& url : urls) {
        auto installed = install_update(release("0.7.0", url, digest), source(), stand_in());
        ASSERT_FALSE(installed) << url;
        EXPECT_EQ(installed.error(), "Update source was rejected.") << url;
    }
    // Zero connections means the refusal happens before TLS, and no updates folder has been made
    // yet.
    EXPECT_EQ(server.connections(), 0);
    EXPECT_FALSE(fs::exists(updates()));
    EXPECT_FALSE(sh_was_started());
}

TEST_F(InstallUpdate, AnAddressEqualToThePrefixIsFetched)
{
    // An address exactly equal to the prefix passes. No route exists for "/", so the download
    // fails with 404 and nothing is created.
    auto installed = install_update(release("0.7.0", server.base() + "/", sha256_hex("")), source(), stand_in());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Could not download the update: the server answered 404 Not Found");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(server.requests()[0].starts_with("GET / HTTP/1.1\r\n"));
    EXPECT_FALSE(fs::exists(updates()));
}

TEST_F(InstallUpdate, SavesTheVerifiedBytesOwnerOnlyAndStartsThemWithSh)
{
    std::string bytes = package_bytes(300 * 1024, 7);
    Release newer = serving("1.0.0-rc.1+build_5", bytes);
    // The feed may write its digest in capitals.
    for (char& c : newer.platforms.linux.sha256)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    auto installed = install_update(newer, source(), stand_in());
    ASSERT_TRUE(installed) << installed.error();

    fs::path saved = updates() / "quillmark-1.0.0-rc.1+build_5.run";
    EXPECT_EQ(read_file(saved), bytes);
    EXPECT_EQ(mode_of(saved), 0600u);
    // The saved file is 0600 and its folder 0700.
    EXPECT_EQ(mode_of(updates()), 0700u);
    std::vector<fs::path> entries { fs::directory_iterator(updates()), fs::directory_iterator() };
    // A single entry shows that no temporary file is left beside the package.
    EXPECT_EQ(entries.size(), 1u) << "nothing but the package is left in the folder";

    // The shell is started without being awaited, so the test polls for args.
    ASSERT_TRUE(poll_until(5s, [&] { return sh_was_started(); }));
    // The shell reads the package through the descriptor that was checked, not by its path.
    const std::string args = read_file(sh.folder() / "args");
    EXPECT_TRUE(args.starts_with("/dev/fd/")) << args;
    // printf prints one argument per line: a /dev/fd path, then "--", "--quiet" and "--update".
    EXPECT_TRUE(args.ends_with("\n--\n--quiet\n--update\n")) << args;
    // Reading through the descriptor yields exactly the downloaded bytes.
    EXPECT_EQ(read_file(sh.folder() / "ran"), bytes);

    // The same version again replaces the earlier file.
    fs::remove(sh.folder() / "args");
    std::string again = package_bytes(1000, 8);
    ASSERT_TRUE(install_update(serving("1.0.0-rc.1+build_5", again), source(), stand_in()));
    EXPECT_EQ(read_file(saved), again);
    EXPECT_EQ(mode_of(saved), 0600u);
    EXPECT_TRUE(poll_until(5s, [&] { return sh_was_started(); }));
}

TEST_F(InstallUpdate, AMismatchedDigestWritesNothing)
{
    std::string bytes = package_bytes(4096, 9);
    std::string digest = sha256_hex(bytes);
    std::string one_byte_off = bytes;
    // Flipping the low bit of one middle byte changes the digest.
    one_byte_off[2048] = static_cast<char>(one_byte_off[2048] ^ 1);
    struct Case {
        std::string served;
        std::string digest;
        const char* why;
    };
    const Case cases[] = {
        { one_byte_off, digest, "one byte differs" },
        { bytes, digest + " ", "a blank after the digest" },
        { bytes, "\n" + digest, "a line break before the digest" },
        { bytes, digest.substr(1), "a digit short" },
        { bytes, "", "no digest" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        server.set_routes({ { "/p.run", route(200, c.served) } });
        auto installed = install_update(release("0.7.0", server.base() + "/p.run", c.digest), source(), stand_in());
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(), "Update verification failed. Nothing was installed.");
    }
    EXPECT_FALSE(fs::exists(updates()));
    EXPECT_FALSE(sh_was_started());
}

TEST_F(InstallUpdate, DownloadFailuresSaveNothing)
{
    struct Case {
        LocalHttpsServer::Route reply;
        std::string ca_file;
        const char* message;
    };
    const Case cases[] = {
        { route(404, "missing"), server.ca_file(), "Could not download the update: the server answered 404 Not Found" },
        { route(500), server.ca_file(), "Could not download the update: the server answered 500 Internal Server Error" },
        { route(200, "x", "stall_head"), server.ca_file(), "Could not download the update: " },
        { route(200, "x", "stall_body"), server.ca_file(), "Could not read the update: " },
        { route(200, "x", "drip"), server.ca_file(), "Could not read the update: " },
        { route(200, "x"), server.other_ca_file(), "Could not download the update: " },
        { route(302, "", "normal", { "Location: /p.run" }), server.ca_file(),
            "Update verification failed. Nothing was installed." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        server.set_routes({ { "/p.run", c.reply } });
        HttpEndpoint endpoint = source(stall_timeout);
        // The CA is overridden per case, while the short timeout bounds each stall.
        endpoint.ca_file = c.ca_file;
        auto started = std::chrono::steady_clock::now();
        auto installed = install_update(release("0.7.0", server.base() + "/p.run", sha256_hex("x")), endpoint, stand_in());
        EXPECT_LT(std::chrono::steady_clock::now() - started, stall_timeout + stall_margin);
        ASSERT_FALSE(installed);
        EXPECT_TRUE(installed.error().starts_with(c.message)) << installed.error();
        // Measured against the longest prefix, this requires a description after every prefix.
        EXPECT_GT(installed.error().size(), std::string_view("Could not read the update: ").size());
    }
    EXPECT_FALSE(fs::exists(updates()));
    EXPECT_FALSE(sh_was_started());
}

TEST_F(InstallUpdate, AVersionThatIsNoFileNameIsNeverSaved)
{
    std::string bytes = "#!/bin/sh\necho hi\n";
    // Each name is refused at the save step, after download and verification, including traversal,
    // separators, "." and "..", empty text, blanks and newlines.
    for (const char* version : { "../../evil", "a/b", "..", ".", "", "0.7 beta", "0.7\n" }) {
        SCOPED_TRACE(version);
        server.set_routes({ { "/p.run", route(200, bytes) } });
        auto installed = install_update(release(version, server.base() + "/p.run", sha256_hex(bytes)), source(), stand_in());
        ASSERT_FALSE(installed);
        EXPECT_TRUE(installed.error().starts_with("Could not save the verified update: ")) << installed.error();
    }
    std::string long_version(65, '1');
    server.set_routes({ { "/p.run", route(200, bytes) } });
    EXPECT_FALSE(install_update(release(long_version, server.base() + "/p.run", sha256_hex(bytes)), source(), stand_in()));
    // 64 characters is the largest name accepted; the 65-character name above is refused.
    EXPECT_TRUE(is_safe_version_name(std::string(64, '1')));

    std::vector<fs::path> left;
    // Walks the whole home so that a traversing name landing outside the updates folder would
    // still be found.
    for (const auto& entry : fs::recursive_directory_iterator(home.path()))
        if (entry.is_regular_file())
            left.push_back(entry.path());
    for (const fs::path& file : left)
        EXPECT_EQ(file.filename().string().find("evil"), std::string::npos) << file;
    // The folder may have been created before the refusal but must hold nothing.
    if (fs::exists(updates())) {
        EXPECT_TRUE(fs::is_empty(updates()));
    }
    EXPECT_FALSE(sh_was_started());
}

TEST_F(InstallUpdate, WithoutTheShellTheVerifiedFileStays)
{
    std::string bytes = package_bytes(2000, 11);
    // The shell path does not exist, so starting fails with the system's error text after the file
    // has been saved.
    auto installed = install_update(serving("0.7.0", bytes), source(), { (sh.folder() / "missing-sh").string(), {} });
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Could not start the verified update: No such file or directory");
    // The verified file stays in place at 0600 even though starting failed.
    EXPECT_EQ(read_file(updates() / "quillmark-0.7.0.run"), bytes);
    EXPECT_EQ(mode_of(updates() / "quillmark-0.7.0.run"), 0600u);
}

// The real /bin/sh runs the package. Whatever is put at the saved path after the last check, a file renamed over
// it or a link planted there beforehand, the bytes that run are the verified ones.
TEST_F(InstallUpdate, WhatRunsIsWhatWasVerifiedWhateverIsPutAtThePath)
{
    const fs::path marker = home.path() / "ran";
    const fs::path victim = home.path() / "victim";
    auto script = [&](std::string_view who) {
        // Each script records its label, $0 and its arguments, writing to a .part file first and
        // renaming it so the marker appears whole.
        return format_text("#!/bin/sh\nprintf '%s|%s|%s' '{}' \"$0\" \"$*\" > '{}.part'\nmv '{}.part' '{}'\n", who,
            marker.string(), marker.string(), marker.string());
    };
    const std::string verified = script("verified");
    write_file(victim, "someone else's file");
    fs::create_directories(updates());
    // A link at the save path pointing to someone else's file must be replaced, not written
    // through.
    fs::create_symlink(victim, updates() / "quillmark-0.7.0.run");

    fs::path swapped_at;
    UpdateStart start;
    // The hook receives the saved path after verification, and renaming a different script over it
    // must not change what runs.
    start.after_check = [&](const fs::path& saved) {
        swapped_at = saved;
        write_file(home.path() / "replacement", script("replaced"));
        fs::rename(home.path() / "replacement", saved);
    };
    auto installed = install_update(serving("0.7.0", verified), source(), start);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(swapped_at, updates() / "quillmark-0.7.0.run");
    ASSERT_TRUE(poll_until(5s, [&] { return fs::exists(marker); }));
    const std::string ran = read_file(marker);
    // "verified" with $0 under /dev/fd shows the shell read the descriptor opened on the checked
    // bytes.
    EXPECT_TRUE(ran.starts_with("verified|/dev/fd/")) << ran;
    // $* joins the arguments with blanks.
    EXPECT_TRUE(ran.ends_with("|-- --quiet --update")) << ran;
    EXPECT_EQ(read_file(victim), "someone else's file") << "the planted link was replaced, not followed";
}

TEST(UpdateDownloadEndpoint, IsTheProductSiteWithANinetySecondTimeOut)
{
    HttpEndpoint download = update_download_endpoint();
    EXPECT_TRUE(download.address.starts_with("https://")) << download.address;
    EXPECT_TRUE(download.address.ends_with("/"));
    EXPECT_EQ(download.address.find('/', 8), download.address.size() - 1) << "the prefix is a whole host";
    EXPECT_TRUE(download.ca_file.empty());
    EXPECT_EQ(download.timeout, 90s);
}
