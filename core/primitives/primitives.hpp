#pragma once
// The fixed-memory rolling structures the indicator processors keep their history in.

#include "core/primitives/averages.hpp"               // Ema, EwStats
#include "core/primitives/ring_buffer.hpp"            // RingBuffer
#include "core/primitives/rolling_percentile.hpp"     // RollingPercentile
#include "core/primitives/saturating.hpp"             // saturating_elapsed, saturating_index
#include "core/primitives/swing_tracker.hpp"          // SwingTracker
#include "core/primitives/time_window_percentile.hpp" // TimeWindowPercentile
#include "core/primitives/window_set.hpp"             // WindowSet, WindowKind, default_windows
