/*
 * Checks how variable lookup combines two layers: an overlay filled by env::set and the
 * environment of the process. Reads through env::get and env::take_secret try the overlay first,
 * and take_secret also removes the overlay entry it returns. The last test adds a value moved out
 * of the process environment, which is then found from inside at the lower rank. The overlay is
 * not reset between tests, so values set in one test can outlive it.
 */
#include "platform/env/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace env = platform::env;

namespace {

TEST(Environment, OverlayWinsAndNeverTouchesTheProcessEnvironment) {
    ASSERT_NE(std::getenv("PATH"), nullptr);
    const std::string process_path = std::getenv("PATH");
    EXPECT_EQ(env::get("PATH"), process_path);

    env::set("PATH", "/overlay/bin");
    EXPECT_EQ(env::get("PATH"), "/overlay/bin");
    EXPECT_EQ(std::string(std::getenv("PATH")), process_path);

    // An empty overlay value counts as set: it hides the process value instead of falling through
    // to it.
    env::set("PATH", "");
    EXPECT_EQ(env::get("PATH"), "");
}

TEST(Environment, AbsentUntilSet) {
    EXPECT_FALSE(env::get("TARNWELL_TEST_SURELY_UNSET_VARIABLE").has_value());
    env::set("TARNWELL_TEST_SURELY_UNSET_VARIABLE", "v");
    EXPECT_EQ(env::get("TARNWELL_TEST_SURELY_UNSET_VARIABLE"), "v");
    EXPECT_EQ(std::getenv("TARNWELL_TEST_SURELY_UNSET_VARIABLE"), nullptr);
}

TEST(Environment, ASecretIsTakenOutOfTheOverlay) {
    env::set("TARNWELL_TEST_SECRET", "0x0000000000000000000000000000000000000000000000000000000000000001");
    const auto taken = env::take_secret("TARNWELL_TEST_SECRET");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->text(), "0x0000000000000000000000000000000000000000000000000000000000000001");
    EXPECT_FALSE(env::get("TARNWELL_TEST_SECRET").has_value());
    EXPECT_FALSE(env::take_secret("TARNWELL_TEST_SECRET").has_value());

    // The process environment is only read: its value is returned and stays.
    env::set("PATH", "/overlay/secret");
    // Taking the overlay entry uncovers the process value, which the next read returns.
    EXPECT_EQ(env::take_secret("PATH")->text(), "/overlay/secret");
    EXPECT_EQ(env::get("PATH"), std::string(std::getenv("PATH")));
    EXPECT_EQ(env::take_secret("PATH")->text(), std::string(std::getenv("PATH")));
}

// Gone from the process environment, its text there zeroed, and still found by every reader.
TEST(Environment, AVariableTakenOutOfTheProcessEnvironmentStaysInside) {
    ASSERT_EQ(::setenv("TARNWELL_TEST_TAKEN", "taken-text", 1), 0);
    char* entry = nullptr;
    // Keeps the raw pointer into environ, so the old bytes can be inspected after removal. 20 is
    // the length of the name plus its equals sign.
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "TARNWELL_TEST_TAKEN=", 20) == 0) entry = *e;
    }
    ASSERT_NE(entry, nullptr);
    // Measured before the removal, because strlen on the zeroed text would give 0.
    const std::size_t length = std::strlen(entry);

    env::take_out_of_process_environment("TARNWELL_TEST_TAKEN");
    EXPECT_EQ(std::getenv("TARNWELL_TEST_TAKEN"), nullptr);
    for (char** e = environ; *e; ++e) EXPECT_NE(*e, entry);
    EXPECT_EQ(std::string(entry, length), std::string(length, '\0'));  // setenv's copy stays allocated

    EXPECT_EQ(env::get("TARNWELL_TEST_TAKEN"), "taken-text");
    // Two reads give the same text: unlike an overlay entry, this value is not used up by being
    // taken.
    for (int reader = 0; reader < 2; ++reader) EXPECT_EQ(env::take_secret("TARNWELL_TEST_TAKEN")->text(), "taken-text");
    env::set("TARNWELL_TEST_TAKEN", "from .env");
    EXPECT_EQ(env::take_secret("TARNWELL_TEST_TAKEN")->text(), "from .env") << "the overlay still wins";
    EXPECT_EQ(env::get("TARNWELL_TEST_TAKEN"), "taken-text");
}

}  // namespace
