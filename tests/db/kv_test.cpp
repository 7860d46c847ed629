#include "app/db/database.hpp"
#include "tests/db/store_files.hpp"

#include <gtest/gtest.h>

namespace tarnwell::db {
namespace {

using testing::query_file;
using testing::ScratchDir;

std::optional<std::string> get(Database& store, std::string_view key) {
    auto value = store.kv_get(key);
    EXPECT_TRUE(value) << value.message();
    return value ? *value : std::nullopt;
}

TEST(KeyValue, AbsentSetReplacedAndEmptyValues) {
    ScratchDir dir;
    const std::string path = dir.file("tarnwell.db");
    auto store = Database::open(path);
    ASSERT_TRUE(store);
    Database& db = **store;

    EXPECT_EQ(get(db, "agent_private_key"), std::nullopt);

    ASSERT_TRUE(db.kv_set("agent_wallet_address", "0xfirst"));
    ASSERT_TRUE(db.kv_set("agent_wallet_address", "0xsecond"));
    EXPECT_EQ(get(db, "agent_wallet_address"), std::optional<std::string>("0xsecond"));

    ASSERT_TRUE(db.kv_set("master_wallet_address", ""));
    EXPECT_EQ(get(db, "master_wallet_address"), std::optional<std::string>(""));

    const std::string long_value(300, 'k');  // past the inline text size
    ASSERT_TRUE(db.kv_set("agent_private_key", long_value));
    EXPECT_EQ(get(db, "agent_private_key"), long_value);

    store = platform::Error{"closed"};
    const auto rows = query_file(path, "SELECT key, value FROM app_kv WHERE key = 'agent_wallet_address'");
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(rows.rows[0][1], testing::Cell(std::string("0xsecond")));
}

// Replacing a value in two steps (delete, then insert) loses the old value when the insert
// fails; the replacement must leave it in place.
TEST(KeyValue, FailedReplacementKeepsThePreviousValue) {
    ScratchDir dir;
    const std::string path = dir.file("tarnwell.db");
    // A file whose value column refuses long texts: the new value cannot be written.
    testing::execute_on_file(path, {"CREATE TABLE app_kv (key VARCHAR PRIMARY KEY, "
                                    "value VARCHAR NOT NULL CHECK (length(value) < 12))",
                                    "INSERT INTO app_kv VALUES ('agent_private_key', 'sealed-key')"});
    auto store = Database::open(path);
    ASSERT_TRUE(store) << store.message();

    auto replaced = (*store)->kv_set("agent_private_key", "a-much-longer-key");
    EXPECT_FALSE(replaced);
    EXPECT_EQ(get(**store, "agent_private_key"), std::optional<std::string>("sealed-key"));
}

// The agent's key and address are written together: when the second cannot be written, the
// first keeps its previous value too, so the two never come from different generations.
TEST(KeyValue, SettingSeveralIsAllOrNothing) {
    ScratchDir dir;
    const std::string path = dir.file("tarnwell.db");
    testing::execute_on_file(path, {"CREATE TABLE app_kv (key VARCHAR PRIMARY KEY, "
                                    "value VARCHAR NOT NULL CHECK (length(value) < 12))",
                                    "INSERT INTO app_kv VALUES ('agent_private_key', 'old-key')",
                                    "INSERT INTO app_kv VALUES ('agent_wallet_address', 'old-addr')"});
    auto store = Database::open(path);
    ASSERT_TRUE(store) << store.message();

    auto written = (*store)->kv_set_all({{"agent_private_key", "new-key"}, {"agent_wallet_address", "too-long-address"}});
    EXPECT_FALSE(written);
    EXPECT_EQ(get(**store, "agent_private_key"), std::optional<std::string>("old-key"));
    EXPECT_EQ(get(**store, "agent_wallet_address"), std::optional<std::string>("old-addr"));

    written = (*store)->kv_set_all({{"agent_private_key", "new-key"}, {"agent_wallet_address", "new-addr"}});
    ASSERT_TRUE(written) << written.message();
    EXPECT_EQ(get(**store, "agent_private_key"), std::optional<std::string>("new-key"));
    EXPECT_EQ(get(**store, "agent_wallet_address"), std::optional<std::string>("new-addr"));
    // The connection is usable after a rolled-back transaction.
    EXPECT_TRUE((*store)->kv_set("master_wallet_address", "m"));
}

}  // namespace
}  // namespace tarnwell::db
