// The built program's own cost, measured from outside: it runs on the
// offscreen platform (1600 x 1000) with fresh settings, and its CPU time is
// read from /proc over a fixed stretch of wall time.
// - Idle: the window as started, preview stopped, nothing changing.
// - Live: --simulate-multi (nine simulated channels in one frame) with the
//   preview started by the window's own start button.
// - Start-up: launch to the first painted window, ten runs, medians.
// A small library preloaded into the program (process_probe.cpp) counts the
// paint events, presses the start button for the live run and reports the
// first paint. MIRAST_APP names another build of the program to compare
// with; MIRAST_LOAD_SECONDS (default 30) and MIRAST_LOAD_WARMUP (default 5)
// set the stretch measured and the time left to settle before it.
#include "bench_folder.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

double envNumber(const char* name, double fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::atof(text) : fallback;
}

std::string appPath()
{
    const char* path = std::getenv("MIRAST_APP");
    return path && *path ? path : MIRAST_APP_PATH;
}

double monotonicSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

double loadAverage()
{
    std::ifstream in("/proc/loadavg");
    double one = -1;
    in >> one;
    return one;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// User plus system time of the whole process (its ended threads included).
double processCpuSeconds(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    // Fields after the name start with the state (field 3); utime is 14, stime 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14)
            utime = std::atof(field.c_str());
        if (number == 15)
            stime = std::atof(field.c_str());
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Time on a core of the GUI (main) thread, in nanoseconds precision.
double guiThreadCpuSeconds(pid_t pid)
{
    std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat"));
    double ns = 0;
    in >> ns;
    return ns * 1e-9;
}

long lastPaintCount(const std::string& path)
{
    std::istringstream in(readFile(path));
    std::string word;
    long count = -1, value = 0;
    while (in >> word >> value)
        if (word == "paints")
            count = value;
    return count;
}

class Run {
public:
    Run(const std::string& mode, const std::vector<std::string>& options)
        : folder_("mirast_process_load_"), out_((folder_ / "probe.txt").string())
    {
        const std::string home = (folder_ / "home").string();
        std::filesystem::create_directories(home);
        const std::string screens = (folder_ / "screens.json").string();
        std::ofstream(screens)
            << R"({"screens":[{"name":"bench","x":0,"y":0,"width":1600,"height":1000,"logicalDpi":96}]})";
        started_ = monotonicSeconds();
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).c_str(), 1);
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
            ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
            ::setenv("LD_PRELOAD", MIRAST_PROBE_PATH, 1);
            ::setenv("MIRAST_PROBE", mode.c_str(), 1);
            ::setenv("MIRAST_PROBE_OUT", out_.c_str(), 1);
            const std::string app = appPath();
            std::vector<char*> argv{const_cast<char*>(app.c_str())};
            for (const std::string& option : options)
                argv.push_back(const_cast<char*>(option.c_str()));
            argv.push_back(nullptr);
            ::execv(app.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~Run()
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    double started() const { return started_; }
    const std::string& probeFile() const { return out_; }

    // Waits for the program to end by itself; false when it had to be stopped.
    bool waitForExit(double limitSeconds)
    {
        const double until = monotonicSeconds() + limitSeconds;
        while (monotonicSeconds() < until) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Asks the probe to write the paint count and gives it time to do so.
    void markPaints()
    {
        ::kill(pid_, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

private:
    BenchFolder folder_;
    std::string out_;
    pid_t pid_ = -1;
    double started_ = 0;
    bool exited_ = false;
};

void measureSteady(benchmark::State& state, const std::string& mode, const std::vector<std::string>& options)
{
    const double warmup = envNumber("MIRAST_LOAD_WARMUP", 5);
    const double span = envNumber("MIRAST_LOAD_SECONDS", 30);
    for (auto _ : state) {
        Run run(mode, options);
        std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
        run.markPaints();
        const long paints0 = lastPaintCount(run.probeFile());
        const double wall0 = monotonicSeconds();
        const double cpu0 = processCpuSeconds(run.pid());
        const double gui0 = guiThreadCpuSeconds(run.pid());
        std::this_thread::sleep_for(std::chrono::duration<double>(span));
        const double wall = monotonicSeconds() - wall0;
        const double cpu = processCpuSeconds(run.pid()) - cpu0;
        const double gui = guiThreadCpuSeconds(run.pid()) - gui0;
        run.markPaints();
        const long paints = lastPaintCount(run.probeFile()) - paints0;
        state.counters["process_cpu_pct"] = 100.0 * cpu / wall;
        state.counters["gui_thread_cpu_pct"] = 100.0 * gui / wall;
        state.counters["other_threads_cpu_pct"] = 100.0 * (cpu - gui) / wall;
        state.counters["paints_per_s"] = paints0 >= 0 ? static_cast<double>(paints) / wall : -1;
        state.counters["seconds"] = wall;
        state.counters["load_1min"] = loadAverage();
    }
}

void BM_Idle(benchmark::State& state) { measureSteady(state, "idle", {}); }
BENCHMARK(BM_Idle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_LiveNineSimulatedChannels(benchmark::State& state)
{
    measureSteady(state, "live", {"--simulate-multi"});
}
BENCHMARK(BM_LiveNineSimulatedChannels)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n == 0)
        return 0;
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_StartupToFirstPaint(benchmark::State& state)
{
    constexpr int kRuns = 10;
    for (auto _ : state) {
        std::vector<double> walls, cpus;
        const double loadBefore = loadAverage();
        for (int i = 0; i < kRuns; ++i) {
            Run run("startup", {});
            if (!run.waitForExit(60))
                continue;
            std::istringstream in(readFile(run.probeFile()));
            std::string word;
            double paintedAt = 0, cpu = 0;
            while (in >> word) {
                if (word == "first_paint")
                    in >> paintedAt;
                else if (word == "cpu")
                    in >> cpu;
            }
            if (paintedAt <= 0)
                continue;
            walls.push_back(paintedAt - run.started());
            cpus.push_back(cpu);
        }
        state.counters["runs"] = static_cast<double>(walls.size());
        state.counters["median_wall_s"] = median(walls);
        state.counters["median_cpu_s"] = median(cpus);
        state.counters["min_wall_s"] = walls.empty() ? 0 : *std::min_element(walls.begin(), walls.end());
        state.counters["load_1min_before"] = loadBefore;
    }
}
BENCHMARK(BM_StartupToFirstPaint)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
