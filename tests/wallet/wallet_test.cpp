/*
 * Checks how the agent key and the master address are kept in the key-value store and read back.
 * Each test gets its own database in its own folder, writes values either directly with kv_set or
 * through generate_agent_wallet, and then loads them with the wallet functions. The stored key and
 * stored address are separate entries that must agree, so several tests derive the address from
 * the loaded signer and compare it with the stored one.
 */
#include "app/db/database.hpp"
#include "app/wallet/wallet.hpp"
#include "platform/crypto/address.hpp"
#include "platform/log/capture.hpp"
#include "tests/support/store_folder.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace tarnwell;
namespace crypto = platform::crypto;

namespace {

class Wallets : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use store without
    // a null check.
    void SetUp() override {
        auto opened = db::Database::open(dir_.store_file());
        ASSERT_TRUE(opened) << opened.message();
        store = *opened;
    }

    // The placeholder keeps a missing entry distinct from one that holds an empty string.
    std::string stored(const char* key) { return store->kv_get(key)->value_or("<absent>"); }

    // Members are destroyed in reverse order, so the fixture lets go of the database before its
    // folder goes away. Keep dir_ declared first.
    test_support::StoreFolder dir_{"tarnwell-wallet"};
    std::shared_ptr<db::Database> store;
};

TEST_F(Wallets, EmptyStore) {
    EXPECT_EQ(wallet::load_agent_signer(*store).message(), "no agent private key stored");
    EXPECT_EQ(wallet::load_master_address(*store).message(), "no master wallet address stored");
}

TEST_F(Wallets, PlainStoredKeys) {
    const std::string one = std::string(63, '0') + "1";
    const std::string two = std::string(63, '0') + "2";
    // The upper-case value is one below n, the largest key in range, and shows that upper-case
    // digits are accepted. Its empty address means that only loading is checked.
    const std::pair<std::string, std::string> readable[] = {
        {one, "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf"},
        {two, "0x2b5ad5c4795c026514f8317c7a215e218dccd6cf"},
        {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364140", ""},
    };
    for (const auto& [value, address] : readable) {
        ASSERT_TRUE(store->kv_set(wallet::kAgentKey, value));
        const auto signer = wallet::load_agent_signer(*store);
        ASSERT_TRUE(signer.ok()) << value << ": " << signer.message();
        if (!address.empty()) {
            EXPECT_EQ(crypto::lower_hex_text((*signer)->address()), address);
        }
    }
    // Covers a 0x prefix, lengths one off from 64, both ends just outside the range (0 and n), and
    // text that is not hex. A stored empty string is an invalid key, unlike the absent entry in
    // EmptyStore, which has its own message.
    const std::string refused[] = {
        "0x" + one,
        std::string(63, '1'),
        std::string(65, '1'),
        std::string(64, '0'),
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141",  // n
        "not a key at all",
        "",
    };
    for (const auto& value : refused) {
        ASSERT_TRUE(store->kv_set(wallet::kAgentKey, value));
        EXPECT_EQ(wallet::load_agent_signer(*store).message(), "stored key is not a valid private key") << value;
    }
}

TEST_F(Wallets, GeneratedKeyIsProtectedAndLoadsBackToItsAddress) {
    platform::log::Capture capture;
    const auto address = wallet::generate_agent_wallet(*store);
    ASSERT_TRUE(address.ok()) << address.message();
    EXPECT_EQ(address->size(), 42u);
    EXPECT_EQ(*address, stored(wallet::kAgentAddress));

    const std::string sealed = stored(wallet::kAgentKey);
    // A plain key is exactly 64 hex digits, as in PlainStoredKeys, so the stored value must not
    // have that form. An absent entry would pass this line too, but the load below would then
    // fail.
    EXPECT_FALSE(sealed.size() == 64 && sealed.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos);

    const auto signer = wallet::load_agent_signer(*store);
    ASSERT_TRUE(signer.ok()) << signer.message();
    EXPECT_EQ(crypto::lower_hex_text((*signer)->address()), *address);

    // The wallet's own records: the store may log its own work meanwhile.
    std::vector<platform::log::Record> records = capture.records();
    // Other targets are dropped so that the exact count below concerns the wallet alone.
    std::erase_if(records, [](const auto& record) { return record.target != "tarnwell_app::wallet"; });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "agent wallet generated and stored in DB");
    // Compares the whole field list, so logging anything besides the address, such as the key,
    // would fail.
    EXPECT_EQ(records[0].fields, (std::vector<std::pair<std::string, std::string>>{{"address", *address}}));

    // Generating again replaces the earlier wallet rather than keeping it or failing.
    const auto second = wallet::generate_agent_wallet(*store);
    ASSERT_TRUE(second.ok());
    EXPECT_NE(*second, *address);
    EXPECT_EQ(stored(wallet::kAgentAddress), *second);
}

// Key and address are two entries. If writes from two threads interleaved, the key of one could
// end up beside the address of another. Which thread wins does not matter, only that both entries
// come from the same one.
TEST_F(Wallets, ConcurrentGenerationsLeaveAMatchingPair) {
    std::vector<std::thread> threads;
    // Inside the lambda a failed ASSERT_TRUE ends that thread's work only, so the joins below
    // still run.
    for (int i = 0; i < 20; ++i) threads.emplace_back([this] { ASSERT_TRUE(wallet::generate_agent_wallet(*store).ok()); });
    for (auto& t : threads) t.join();
    const auto signer = wallet::load_agent_signer(*store);
    ASSERT_TRUE(signer.ok());
    EXPECT_EQ(crypto::lower_hex_text((*signer)->address()), stored(wallet::kAgentAddress));
}

TEST_F(Wallets, MasterAddressRules) {
    const std::string digits = "5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
    // The prefix is optional but must be a lower-case 0x, and digits may be in mixed case. The
    // three accepted forms spell one address, so all must load to the same bytes.
    const std::pair<std::string, bool> cases[] = {
        {"0x" + digits, true},
        {digits, true},
        {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", true},
        {"0X" + digits, false},
        {"0x" + digits.substr(1), false},
        {"", false},
    };
    for (const auto& [text, ok] : cases) {
        ASSERT_TRUE(store->kv_set(wallet::kMasterAddress, text));
        const auto address = wallet::load_master_address(*store);
        EXPECT_EQ(address.ok(), ok) << text;
        if (ok) {
            EXPECT_EQ(crypto::lower_hex_text(*address), "0x" + digits);
        } else {
            // The rejected text is quoted back in full, unlike the key error, which leaves the
            // value out. For the empty string the message ends right after the colon and space.
            EXPECT_EQ(address.message(), "stored master address is not valid: " + text);
        }
    }
}

}  // namespace
