// A small benchmark harness with the part of the Google Benchmark interface
// that bench_decode uses, for builds where that library is not available
// (the Windows build, run under Wine). Every case here takes its time by
// hand (UseManualTime): the harness grows the iteration count until the
// measured time reaches the minimum time, then prints the last run's time per
// iteration and its counters.
//   bench_decode.exe [--benchmark_filter=REGEX] [--benchmark_min_time=SECONDS]
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace benchmark {

// A minimal benchmark harness. The BENCHMARK macro or Register adds a Benchmark to a static
// registry, and builder calls on it set its argument sets, argument names, minimum time and time
// unit. BENCHMARK_MAIN's main calls RunAll, which reads the filter and minimum time and expands
// each benchmark into one case per argument set. It runs each case whose name matches with a fresh
// State, growing the iteration cap until the seconds the case reports reach the minimum. Only time
// reported through SetIterationTime is measured; the harness keeps no clock of its own.
enum TimeUnit { kNanosecond, kMicrosecond, kMillisecond, kSecond };

template <typename T>
inline void DoNotOptimize(T const& value) {
    // An empty asm statement that takes the value as a register-or-memory input and clobbers
    // memory, so the compiler must treat the value as used and keep the code that computes it.
    asm volatile("" : : "r,m"(value) : "memory");
}

class State {
public:
    State(const std::vector<int64_t>& args, int64_t maxIterations)
        : arguments(args), maxIterations(maxIterations) {}

    int64_t range(size_t i = 0) const { return i < arguments.size() ? arguments[i] : 0; }
    int64_t iterations() const { return done; }
    // Adds to the running total; RunAll compares that sum, not the last call, with the minimum
    // time.
    void SetIterationTime(double seconds) { manualSeconds += seconds; }
    void SetBytesProcessed(int64_t bytes) { bytesProcessed = bytes; }
    // The loop then stops at its next check, and RunAll prints this message in place of a time; a
    // null message becomes "error".
    void SkipWithError(const char* message) {
        error = message ? message : "error";
        skipped = true;
    }

    struct __attribute__((unused)) Value {};  // the loop variable, never read
    class Iterator {
    public:
        explicit Iterator(State* s) : state(s) {}
        Value operator*() const { return Value(); }
        // Each increment marks one finished loop body, so iterations() after the loop equals the
        // number of bodies run.
        Iterator& operator++() {
            state->done++;
            return *this;
        }
        // The other iterator is ignored; end() is only a sentinel. With maxIterations 3 and no
        // skip, the body runs three times and done ends at 3.
        bool operator!=(const Iterator&) const {
            return state != nullptr && !state->skipped && state->done < state->maxIterations;
        }

    private:
        State* state;
    };
    Iterator begin() { return Iterator(this); }
    Iterator end() { return Iterator(nullptr); }

    std::map<std::string, double> counters;

    // Read by the runner.
    std::vector<int64_t> arguments;
    int64_t maxIterations;
    int64_t done = 0;
    double manualSeconds = 0;
    int64_t bytesProcessed = 0;
    bool skipped = false;
    std::string error;
};

namespace internal {

class Benchmark {
public:
    Benchmark(const char* name, void (*fn)(State&)) : name(name), fn(fn) {}

    Benchmark* Arg(int64_t a) {
        argSets.push_back({a});
        return this;
    }
    Benchmark* ArgName(const char* n) {
        argNames = {n};
        return this;
    }
    Benchmark* ArgNames(const std::vector<std::string>& n) {
        argNames = n;
        return this;
    }
    // Inclusive at both ends: DenseRange(1, 3) adds {1}, {2} and {3}.
    Benchmark* DenseRange(int64_t from, int64_t to) {
        for (int64_t a = from; a <= to; a++) argSets.push_back({a});
        return this;
    }
    // Cartesian product, built by starting from one empty set and extending every set with each
    // value of the next list. {{1, 2}, {5}} gives {1, 5} and {2, 5}. An empty list among them
    // leaves no sets at all.
    Benchmark* ArgsProduct(const std::vector<std::vector<int64_t>>& lists) {
        std::vector<std::vector<int64_t>> sets = {{}};
        for (const auto& list : lists) {
            std::vector<std::vector<int64_t>> grown;
            for (const auto& set : sets) {
                for (int64_t a : list) {
                    grown.push_back(set);
                    grown.back().push_back(a);
                }
            }
            sets = grown;
        }
        argSets.insert(argSets.end(), sets.begin(), sets.end());
        return this;
    }
    Benchmark* MinTime(double seconds) {
        minTime = seconds;
        return this;
    }
    Benchmark* Unit(TimeUnit u) {
        unit = u;
        return this;
    }
    // Does nothing, because this harness times every case by hand anyway.
    Benchmark* UseManualTime() { return this; }

    std::string name;
    void (*fn)(State&);
    std::vector<std::vector<int64_t>> argSets;
    std::vector<std::string> argNames;
    double minTime = 0;  // 0: the command line's (or the default) minimum
    TimeUnit unit = kNanosecond;
};

inline std::vector<Benchmark*>& Registry() {
    static std::vector<Benchmark*> all;
    return all;
}

inline Benchmark* Register(const char* name, void (*fn)(State&)) {
    Registry().push_back(new Benchmark(name, fn));
    return Registry().back();
}

// Example: name "decode", argNames {"level"} and args {3} give "decode/level:3/manual_time". The
// filter is matched against this full name.
inline std::string CaseName(const Benchmark& b, const std::vector<int64_t>& args) {
    std::string name = b.name;
    for (size_t i = 0; i < args.size(); i++) {
        name += "/";
        if (i < b.argNames.size() && !b.argNames[i].empty()) name += b.argNames[i] + ":";
        name += std::to_string(args[i]);
    }
    return name + "/manual_time";
}

inline int RunAll(int argc, char** argv) {
    std::string filter = ".";
    double minTime = 0.5;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (strncmp(a, "--benchmark_filter=", 19) == 0) {
            filter = a + 19;
        } else if (strncmp(a, "--benchmark_min_time=", 21) == 0) {
            minTime = atof(a + 21);
        } else {
            fprintf(stderr, "unknown argument %s\n", a);
            return 2;
        }
    }
    // regex_search matches anywhere in the name, so the default "." selects every case.
    const std::regex pattern(filter);
    static const char* const kUnitNames[] = {"ns", "us", "ms", "s"};
    static const double kUnitScale[] = {1e9, 1e6, 1e3, 1};
    for (Benchmark* b : Registry()) {
        std::vector<std::vector<int64_t>> sets = b->argSets;
        // A benchmark with no argument sets still runs once, with empty arguments.
        if (sets.empty()) sets.push_back({});
        for (const auto& args : sets) {
            const std::string name = CaseName(*b, args);
            if (!std::regex_search(name, pattern)) continue;
            const double wanted = b->minTime > 0 ? b->minTime : minTime;
            int64_t n = 1;
            for (;;) {
                // Each attempt builds a new State and calls the function again, so any set-up
                // inside the function is repeated on every attempt.
                State state(args, n);
                b->fn(state);
                if (state.skipped) {
                    printf("%-55s ERROR: %s\n", name.c_str(), state.error.c_str());
                    break;
                }
                const double seconds = state.manualSeconds;
                // The cap of 1e9 iterations ends cases that never reach the minimum. The count is
                // clamped to at least 1 so the division below cannot be by zero.
                if (seconds >= wanted || n >= 1000000000) {
                    const int64_t iterations = state.iterations() > 0 ? state.iterations() : 1;
                    printf("%-55s %12.3f %s %8lld", name.c_str(), seconds / double(iterations) * kUnitScale[b->unit],
                           kUnitNames[b->unit], (long long)iterations);
                    if (state.bytesProcessed > 0 && seconds > 0)
                        printf(" bytes_per_second=%.4gM/s", double(state.bytesProcessed) / seconds / 1e6);
                    for (const auto& c : state.counters) printf(" %s=%.4g", c.first.c_str(), c.second);
                    printf("\n");
                    fflush(stdout);
                    break;
                }
                // Aim 40% past the minimum, at most ten times as many.
                const double scale = seconds > 0 ? wanted / seconds * 1.4 : 10.0;
                // Example: wanted 0.5, 0.1 s measured at n = 10 gives scale 7 and n = 71. Zero
                // seconds gives ten times n plus one, so 1 becomes 11.
                n = int64_t(double(n) * (scale < 10.0 ? scale : 10.0)) + 1;
            }
        }
    }
    return 0;
}

}  // namespace internal
}  // namespace benchmark

#define VOK_BENCH_CONCAT2(a, b) a##b
#define VOK_BENCH_CONCAT(a, b) VOK_BENCH_CONCAT2(a, b)
// The two-level concatenation lets __LINE__ expand, which gives each use its own static.
// Registration then runs during static initialisation, before main.
#define BENCHMARK(fn)                                                                       \
    static ::benchmark::internal::Benchmark* VOK_BENCH_CONCAT(benchmarkCase, __LINE__) \
        __attribute__((unused)) = \
        ::benchmark::internal::Register(#fn, fn)
#define BENCHMARK_MAIN() \
    int main(int argc, char** argv) { return ::benchmark::internal::RunAll(argc, argv); }
