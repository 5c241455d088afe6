#pragma once

// Bounds of waits, for the test programs (TestSupport.h) and the helper programs they start.
//
// A bound is only the time after which a test that fails says so: what it awaits comes sooner or
// never. A machine busy with builds or a whole suite (or two cores, or a sanitizer) runs
// everything several times slower than a quiet one, so every wait of the tests takes its bound
// through `scaled`, which multiplies it by one factor, `timeScale()`: FERROW_TEST_TIME_SCALE from
// the environment (a positive number, 1 when unset; CI sets it) times the sanitizer build's
// FERROW_TEST_TIMEOUT_FACTOR (cmake/FerrowSanitize.cmake). A scaled bound stays below
// `ScaledCeiling` (times the sanitizer factor) unless the bound itself is longer, so that a wait
// that never ends still fails with its message well within the CTest time-out of its program.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#ifndef FERROW_TEST_TIMEOUT_FACTOR
#define FERROW_TEST_TIMEOUT_FACTOR 1
#endif

namespace ferrow::test {

inline constexpr std::chrono::seconds ScaledCeiling{100};
// The longest a wait that gives up only when what it awaits stops moving (`waitWhileMoving`,
// `Deadline::moved`) runs in all, times the sanitizer factor.
inline constexpr std::chrono::seconds MovingCeiling{300};
// How many times slower every process of this build runs.
inline constexpr int BuildSlowness = FERROW_TEST_TIMEOUT_FACTOR;

// The factor a FERROW_TEST_TIME_SCALE of `text` asks for: 1 when it is unset or empty, 0 when it
// is not a positive number (up to 1000).
inline double parseTimeScale(const char *text)
{
    if (!text || !*text)
        return 1.0;
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    return *end == '\0' && value > 0 && value <= 1000 ? value : 0.0;
}

// FERROW_TEST_TIME_SCALE, or 1 when it is unset or not a positive number (said once).
inline double environmentTimeScale()
{
    static const double scale = [] {
        const char *text = std::getenv("FERROW_TEST_TIME_SCALE");
        const double value = parseTimeScale(text);
        if (value > 0)
            return value;
        std::fprintf(stderr, "FERROW_TEST_TIME_SCALE=%s is not a positive number; the waits keep their bounds\n", text);
        return 1.0;
    }();
    return scale;
}

// FERROW_TEST_TIME_SCALE times the sanitizer build's factor.
inline double timeScale()
{
    return environmentTimeScale() * BuildSlowness;
}

// `bound` times `scale`, kept below the ceiling unless `bound` is longer, times `slowness`.
inline std::chrono::milliseconds scaledWith(std::chrono::milliseconds bound, double scale, int slowness)
{
    const std::chrono::milliseconds ceiling = ScaledCeiling;
    auto result = std::chrono::milliseconds(static_cast<long long>(std::ceil(static_cast<double>(bound.count()) * scale)));
    if (result > ceiling)
        result = std::max(bound, ceiling);
    return result * slowness;
}

// `bound` times `timeScale()`, kept below the ceiling (above).
inline std::chrono::milliseconds scaled(std::chrono::milliseconds bound)
{
    return scaledWith(bound, environmentTimeScale(), BuildSlowness);
}

// The same for Qt's waits that take milliseconds as an int (`QProcess::waitForFinished`, ...).
inline int scaledMs(int milliseconds)
{
    return static_cast<int>(std::min<long long>(scaled(std::chrono::milliseconds(milliseconds)).count(),
                                                std::numeric_limits<int>::max()));
}

} // namespace ferrow::test
