// The PRIVATE_KEY from ".env" on its way to the signer: no heap block that held its text (or its
// bytes) goes back to the allocator unwiped. This executable replaces the global operator
// new/delete so that a freed block can be searched while a scan is armed.

#include "app/db/database.hpp"
#include "app/dotenv/dotenv.hpp"
#include "app/engine_task/trading_key.hpp"
#include "platform/env/environment.hpp"
#include "tests/support/store_folder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kKeyDigits = "812cd55bfcd2d625e87cc9e17b9cdca9f9bc72e17b85f88e745605c21df58b33";

constexpr std::array<std::uint8_t, 32> key_bytes() {
    constexpr auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(nibble(kKeyDigits[2 * i]) * 16 + nibble(kKeyDigits[2 * i + 1]));
    return bytes;
}
constexpr std::array<std::uint8_t, 32> kKeyBytes = key_bytes();

// Any 16 digits of the key in a row count: a buffer that grew while the file was read holds
// only a prefix of the key.
constexpr std::size_t kWindow = 16;

bool holds_key(const void* block, std::size_t size) {
    for (std::size_t at = 0; at + kWindow <= kKeyDigits.size(); ++at)
        if (::memmem(block, size, kKeyDigits.data() + at, kWindow)) return true;
    return ::memmem(block, size, kKeyBytes.data(), kKeyBytes.size()) != nullptr;
}

// Global because operator delete has no other way in; only this executable has it.
struct FreedBlockScan {
    std::atomic<bool> armed{false};
    std::atomic<int> blocks_with_key{0};
};
constinit FreedBlockScan scan;

void inspect(void* block) noexcept {
    if (block && scan.armed.load(std::memory_order_relaxed) && holds_key(block, ::malloc_usable_size(block)))
        scan.blocks_with_key.fetch_add(1);
}

void* allocate(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept {
    inspect(block);
    std::free(block);
}
void operator delete[](void* block) noexcept {
    inspect(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    inspect(block);
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    inspect(block);
    std::free(block);
}

namespace {

namespace dotenv = tarnwell::dotenv;

// Stands for the key's digits in a file's pieces.
constexpr std::string_view kKey = "<key>";

class KeyTextWipe : public ::testing::Test {
protected:
    // Written piece by piece, so the test itself never holds the key's text on the heap.
    void write_env(const std::vector<std::string_view>& pieces) {
        const int fd = ::open(env_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        write_pieces(fd, pieces);
        ::close(fd);
    }

    static void write_pieces(int fd, const std::vector<std::string_view>& pieces) {
        for (std::string_view piece : pieces) {
            if (piece == kKey) piece = kKeyDigits;
            ASSERT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        }
    }

    std::filesystem::path env_path() const { return folder_.path() / ".env"; }

    // Runs `step` with the scan armed; the number of freed blocks that held the key.
    template <typename Step>
    int blocks_freed_with_key(Step step) {
        scan.blocks_with_key = 0;
        scan.armed = true;
        step();
        scan.armed = false;
        return scan.blocks_with_key;
    }

    test_support::StoreFolder folder_{"tarnwell-key-wipe"};
};

TEST_F(KeyTextWipe, FileTextParsedValueAndOverlayCopyAreWipedBeforeTheyAreFreed) {
    const std::string long_comment = "# " + std::string(20'000, 'x') + "\n";
    struct Case {
        const char* name;
        std::vector<std::string_view> pieces;
        int reads = 1;  // a start that failed before it took the key leaves it for the next read
    };
    const Case cases[] = {
        {"plain", {"PRIVATE_KEY=0x", kKey, "\n"}},
        {"first of many lines", {"PRIVATE_KEY=", kKey, "\n", long_comment, "A=1\n", long_comment}},
        {"after a long text", {long_comment, "A=1\n", long_comment, "PRIVATE_KEY=0x", kKey}},
        {"mark, spaces and quotes", {"\xEF\xBB\xBF  PRIVATE_KEY \t=  \"\"0x", kKey, "\"\"  \r\nB=2\r\n"}},
        {"set twice", {"PRIVATE_KEY=0x", kKey, "\nPRIVATE_KEY=", kKey, "\n"}},
        {"read twice", {"PRIVATE_KEY=0x", kKey, "\n"}, 2},
    };
    for (const Case& c : cases) {
        write_env(c.pieces);
        bool took_the_key = false;
        const int found = blocks_freed_with_key([&] {
            for (int i = 0; i < c.reads; ++i) dotenv::apply_file(folder_.path());
            const auto taken = platform::env::take_secret("PRIVATE_KEY");
            took_the_key = taken && std::string_view(taken->text()).ends_with(kKeyDigits);
        });
        EXPECT_TRUE(took_the_key) << c.name;
        EXPECT_EQ(found, 0) << c.name;
    }
}

// A file whose size is not known up front (a pipe here) is read into a buffer that grows.
TEST_F(KeyTextWipe, AFileOfUnknownSizeIsWipedAsItGrows) {
    ASSERT_EQ(::mkfifo(env_path().c_str(), 0600), 0);
    const std::string padding(5'000, '#');
    std::thread writer([&] {
        const int fd = ::open(env_path().c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        write_pieces(fd, {"PRIVATE_KEY=0x", kKey, "\n", padding, "\n"});
        ::close(fd);
    });
    bool took_the_key = false;
    const int found = blocks_freed_with_key([&] {
        dotenv::apply_file(folder_.path());
        const auto taken = platform::env::take_secret("PRIVATE_KEY");
        took_the_key = taken && std::string_view(taken->text()).ends_with(kKeyDigits);
    });
    writer.join();
    EXPECT_TRUE(took_the_key);
    EXPECT_EQ(found, 0);
}

TEST_F(KeyTextWipe, TheEngineStartTakesTheKeyIntoItsSignerLeavingNoCopy) {
    auto opened = tarnwell::db::Database::open(folder_.store_file());
    ASSERT_TRUE(opened) << opened.message();
    auto expected = platform::crypto::PrivateKey::parse_hex(kKeyDigits);
    ASSERT_TRUE(expected);
    const platform::exchange::Signer expected_signer(std::move(expected).value());
    write_env({"NTFY_TOPIC=alerts\nPRIVATE_KEY=\"0x", kKey, "\"\n"});

    platform::crypto::Address address{};
    const int found = blocks_freed_with_key([&] {
        dotenv::apply_file(folder_.path());
        auto signer = tarnwell::engine_task::trading_key(**opened);
        if (signer) address = (*signer)->address();
    });
    EXPECT_EQ(platform::crypto::lower_hex_text(address), platform::crypto::lower_hex_text(expected_signer.address()));
    EXPECT_EQ(found, 0);
}

}  // namespace
