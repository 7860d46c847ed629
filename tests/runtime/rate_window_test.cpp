/*
 * Checks a sliding limit on places per period: take() returns zero when it takes a place and
 * otherwise how long to wait. Time is passed in by the caller, so no clock is involved.
 */
#include "platform/runtime/rate_window.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::runtime::RateWindow;

// Three places a minute, taken at 0, 10 and 20 s, then asked for again.
TEST(RateWindow, APlaceIsTakenOnlyWhileMoreThanTheKeptAreFreeElseTheWaitIsTold) {
    struct Case {
        const char* name;
        std::size_t keep_free;
        std::chrono::seconds asked_at;
        std::chrono::seconds wait;  // 0: taken
    };
    // The places free at 60, 70 and 80 s. Keeping one at 30 s needs two free, hence 70 - 30 = 40
    // s; keeping all three can never succeed, and the answer is the full minute.
    const Case cases[] = {
        {"all taken: the oldest frees first", 0, 30s, 30s},
        {"all taken, asked as the oldest frees", 0, 60s, 0s},
        {"one kept: the second oldest must free too", 1, 30s, 40s},
        {"one kept, once two have freed", 1, 70s, 0s},
        {"two kept: all three must free", 2, 30s, 50s},
        {"all kept: never", 3, 90s, 60s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RateWindow window(3, 1min);
        const RateWindow::TimePoint t0{};
        for (auto at : {0s, 10s, 20s}) ASSERT_EQ(window.take(t0 + at), RateWindow::Duration::zero());
        EXPECT_EQ(window.take(t0 + c.asked_at, c.keep_free), c.wait);
        if (c.wait != 0s && c.wait != 1min) {
            // Waiting exactly the told time must suffice, which also shows that the refused call
            // used up no place.
            EXPECT_EQ(window.take(t0 + c.asked_at + c.wait, c.keep_free), RateWindow::Duration::zero());
        }
    }
}

// A user that keeps places free leaves them to the others.
TEST(RateWindow, PlacesKeptFreeRemainForUsersThatKeepNone) {
    RateWindow window(5, 1min);
    const RateWindow::TimePoint t0{};
    std::size_t yielding = 0;
    while (window.take(t0, 3) == RateWindow::Duration::zero()) ++yielding;
    EXPECT_EQ(yielding, 2u);
    std::size_t others = 0;
    while (window.take(t0) == RateWindow::Duration::zero()) ++others;
    EXPECT_EQ(others, 3u);
}

}  // namespace
