/*
 * Checks how serve_asset turns a request URL into a status, body, content type and headers, and
 * how the shell's settings render. Most tests compress a small map of files into a TestTable, pass
 * its AssetTable to serve_asset with the shared config, and compare the response with the same
 * map. Others call request_path directly, capture the log line of a failed lookup, or compare the
 * embedded placeholder table with its source directory on disk.
 */
#include "platform/embed/placeholder_assets.hpp"
#include "platform/log/capture.hpp"
#include "platform/log/log.hpp"
#include "platform/shell/app_settings.hpp"
#include "platform/shell/asset_server.hpp"
#include "tests/support/stdout_capture.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace platform::shell {
namespace {

// An in-memory table built the way the generator builds one.
class TestTable {
public:
    // Compresses each file with Brotli. The size variable goes in as the buffer's capacity and
    // comes back as the number of bytes written, so the buffer is trimmed to it before being
    // stored; otherwise the stream would carry trailing zeros.
    explicit TestTable(const std::map<std::string, std::string>& files) {
        for (const auto& [path, bytes] : files) {
            std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
            std::size_t size = out.size();
            BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, bytes.size(),
                                  reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data());
            out.resize(size);
            storage_.push_back({path, std::move(out)});
        }
    }
    // Swaps in raw bytes without compressing them, which lets a test store a stream that cannot be
    // decoded. A path that is not stored changes nothing. Call it before table(), which builds its
    // entries from the current storage.
    void replace_stream(const std::string& path, std::vector<std::uint8_t> stream) {
        for (auto& entry : storage_)
            if (entry.first == path) entry.second = std::move(stream);
    }
    AssetTable table() {
        // Without the clear, a second call would list each path twice. The entries stay in this
        // object, so keep the TestTable alive while its table is in use.
        files_.clear();
        for (const auto& [path, stream] : storage_) files_.push_back({path, stream});
        return AssetTable(files_);
    }

private:
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> storage_;  // sorted: built from a map
    std::vector<EmbeddedFile> files_;
};

// The explicit lengths matter for the second literal: it starts with a zero byte, so building a
// string from the bare pointer would stop at once and give an empty string.
const std::string png_bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR", 8) + "pixels";

// Must stay below png_bytes, because globals in one source file are initialised in the order they
// are defined. The keys are also the expected bodies, looked up by ServeCase::served.
const std::map<std::string, std::string> files{
    {"/index.html", "<!doctype html><p>index</p>"},
    {"/about.html", "<p>about</p>"},
    {"/docs/index.html", "<p>docs</p>"},
    {"/assets/app.js", "console.log('app')"},
    {"/assets/style.css", "body{}"},
    {"/logo.png", png_bytes},
    {"/favicon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
    {"/data.json", "{\"a\":1}"},
    {"/font.bin", "wOF2 font bytes"},
    {"/notes.xyz", "plain words"},
    {"/corrupt.js", "replaced below"},
};

const std::string policy = "default-src 'self'; script-src 'self' 'unsafe-inline'";
const AssetServerConfig config{"tarnwell://localhost", policy};

struct ServeCase {
    std::string url;
    std::string served;  // key whose bytes come back
    std::string content_type;
    // Follows the file that is served, not the content type: a missing .js that falls back to
    // /index.html carries the policy as text/javascript, while /notes.xyz goes out as text/html
    // without it.
    bool policy;
};

class ServeTest : public ::testing::TestWithParam<ServeCase> {};

TEST_P(ServeTest, ServesTheExpectedFile) {
    TestTable test_table(files);
    test_table.replace_stream("/corrupt.js", {0x1b, 0x03, 0x00, 0xff, 0xff, 0x42});
    const auto& c = GetParam();
    const auto response = serve_asset(test_table.table(), config, c.url);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, files.at(c.served));
    EXPECT_EQ(response.content_type, c.content_type);
    // ASSERT rather than EXPECT, so a missing header ends the test before the next line
    // dereferences a null pointer.
    ASSERT_NE(response.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*response.header("Access-Control-Allow-Origin"), "tarnwell://localhost");
    const auto* csp = response.header("Content-Security-Policy");
    if (c.policy) {
        ASSERT_NE(csp, nullptr);
        EXPECT_EQ(*csp, policy);
    } else {
        EXPECT_EQ(csp, nullptr);
    }
}

// An extensionless path can match a page: /about finds /about.html and /docs finds
// /docs/index.html, while /dashboard matches neither form and gets /index.html. Query and fragment
// are dropped before the lookup, so app.js?v=3#top finds /assets/app.js.
INSTANTIATE_TEST_SUITE_P(
    Requests, ServeTest,
    ::testing::Values(
        ServeCase{"tarnwell://localhost/", "/index.html", "text/html", true},
        ServeCase{"tarnwell://localhost", "/index.html", "text/html", true},
        ServeCase{"tarnwell://localhost/assets/app.js?v=3#top", "/assets/app.js", "text/javascript", false},
        ServeCase{"tarnwell://localhost/assets/style.css", "/assets/style.css", "text/css", false},
        ServeCase{"tarnwell://localhost/dashboard", "/index.html", "text/html", true},
        ServeCase{"tarnwell://localhost/about", "/about.html", "text/html", true},
        ServeCase{"tarnwell://localhost/docs", "/docs/index.html", "text/html", true},
        ServeCase{"tarnwell://localhost/docs/", "/docs/index.html", "text/html", true},
        ServeCase{"tarnwell://localhost/logo.png", "/logo.png", "image/png", false},
        ServeCase{"tarnwell://localhost/favicon.svg", "/favicon.svg", "image/svg+xml", false},
        ServeCase{"tarnwell://localhost/data.json", "/data.json", "application/json", false},
        // Signature before extension; unknown extensions fall back to text/html.
        ServeCase{"tarnwell://localhost/font.bin", "/font.bin", "font/woff2", false},
        ServeCase{"tarnwell://localhost/notes.xyz", "/notes.xyz", "text/html", false},
        // A dot written as an escape finds the same file.
        ServeCase{"tarnwell://localhost/assets/app%2Ejs", "/assets/app.js", "text/javascript", false},
        ServeCase{"tarnwell://localhost/./assets//app.js", "/assets/app.js", "text/javascript", false},
        // ".." never matches a stored key.
        ServeCase{"tarnwell://localhost/assets/../logo.png", "/index.html", "image/png", true},
        // The requested path decides the type of a fallback.
        ServeCase{"tarnwell://localhost/missing.js", "/index.html", "text/javascript", true},
        // A stream that does not decompress is missing.
        ServeCase{"tarnwell://localhost/corrupt.js", "/index.html", "text/javascript", true},
        ServeCase{"https://elsewhere.example/logo.png", "/index.html", "text/html", true}));

TEST(ServeAsset, NothingFoundIsStatus500WithThePath) {
    // With no /index.html in the table the usual fallback has nothing to serve, which is the only
    // way these tests reach status 500.
    TestTable test_table({{"/logo.png", png_bytes}});
    const auto response = serve_asset(test_table.table(), config, "tarnwell://localhost/routes/x%20y?q=1");
    EXPECT_EQ(response.status, 500);
    // The message shows the path decoded, with %20 as a space, and without its leading slash or
    // query.
    EXPECT_EQ(response.body, "asset not found: routes/x y");
    // Compares only the ten characters of the media type, so a parameter such as a charset may
    // follow.
    EXPECT_EQ(response.content_type.substr(0, 10), "text/plain");
    ASSERT_NE(response.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(response.header("Content-Security-Policy"), nullptr);
}

// The page chooses the path: a decoded line break stays inside the path's escaped field and
// no message quotes it, so the request cannot forge a log line.
TEST(ServeAsset, NotFoundLogCarriesThePathAsAnEscapedField) {
    TestTable test_table({{"/logo.png", png_bytes}});
    log::Capture capture;
    const auto out = test_support::stdout_of([&] {
        log::install_stdout(false);
        serve_asset(test_table.table(), config,
                    "tarnwell://localhost/x%0A2026-01-01T00:00:00.000000Z%20ERROR%20forged%5Cn%1B[31m");
    });
    // The one newline is the end of the log line itself; a decoded %0A written out raw would make
    // it two.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    // Inside the raw string \n is a backslash and a letter, so the real line end is a separate
    // ordinary literal. The request's %5Cn decodes to a backslash and an n, and the backslash is
    // then doubled, which keeps it distinct from the escaped line break.
    EXPECT_TRUE(out.ends_with(
        " ERROR platform::shell::assets: asset not found"
        R"( path=x\n2026-01-01T00:00:00.000000Z ERROR forged\\n\u001b[31m)" "\n"))
        << out;
    for (const auto& record : capture.records())
        EXPECT_EQ(record.message.find("forged"), std::string::npos) << record.message;
}

// The byte FF can never occur in UTF-8, so it turns into U+FFFD, encoded as EF BF BD. The trailing
// slash is dropped from both results, and only the key keeps a leading one.
TEST(RequestPath, InvalidUtf8BecomesTheReplacementCharacter) {
    const auto path = request_path("tarnwell://localhost/a%FFb/", "tarnwell://localhost");
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xBD escape.
    EXPECT_EQ(path.path, "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(path.key, "/a\xEF\xBF\xBD" "b");
}

TEST(ApplicationSettings, PolicyHasTheEightDirectivesInOrder) {
    auto settings = application_settings();
    ASSERT_TRUE(settings.ok());
    // Comparing the whole string fixes the order of the directives, the "; " between them and the
    // absence of a final semicolon.
    EXPECT_EQ(render_policy(settings->csp),
              "default-src 'self' ipc: ipc://localhost; "
              "connect-src 'self' ipc: ipc://localhost https: wss:; "
              "script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
              "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
              "style-src-elem 'self' 'unsafe-inline' https://fonts.googleapis.com; "
              "font-src 'self' https://fonts.gstatic.com data:; "
              "img-src 'self' data: https: blob:; "
              "frame-src 'self' https:");
    EXPECT_EQ(settings->package.version.text(), "0.1.41");
    EXPECT_EQ(settings->icon.rgba.size(), 9216u);
}

// Every file of the embedded directory comes back byte for byte, and nothing else is in the table.
TEST(EmbeddedPlaceholder, EveryFileServedByteIdentical) {
    const auto table = platform::embed::placeholder_assets();
    const std::filesystem::path directory = TARNWELL_PLACEHOLDER_DIR;
    const AssetServerConfig server{"tarnwell://localhost", "default-src 'self'"};
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        if (!entry.is_regular_file()) continue;
        ++count;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        // generic_string gives forward slashes on every platform, as the keys need. The key goes
        // into the URL unescaped, so a file name containing %, ? or # would not be requested under
        // its own name.
        const std::string key = "/" + std::filesystem::relative(entry.path(), directory).generic_string();
        const auto response = serve_asset(table, server, "tarnwell://localhost" + key);
        EXPECT_EQ(response.status, 200) << key;
        // The body check matters beyond the status, since a file missing from the table could
        // still come back as 200 with the index page.
        EXPECT_EQ(response.body, bytes) << key;
    }
    // An empty directory would skip the loop and pass without checking a single file.
    EXPECT_GT(count, 0u);
    EXPECT_EQ(table.files().size(), count);
    EXPECT_TRUE(std::is_sorted(table.files().begin(), table.files().end(),
                               [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.path < b.path; }));
}

}  // namespace
}  // namespace platform::shell
