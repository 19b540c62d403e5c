// Speed of start-up and of the install on real files, beside the simplest ways to move the same
// files durably by hand.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <variant>

#include "core/install.h"
#include "core/startup.h"
#include "platform/file_system.h"

namespace {

namespace fs = std::filesystem;

// A second file system for the download folder: a tmpfs that any user may write to.
const fs::path other_file_system = "/dev/shm";

fs::path scratch(const fs::path& base, const char* what)
{
    return base / ("cfq-bench-" + std::to_string(::getpid()) + "-" + what);
}

// A download folder and a Zorvan folder under the system's temporary folder; the download folder
// on the other file system when asked.
struct Folders {
    explicit Folders(bool across = false)
        : download_root(
              scratch(across ? other_file_system : fs::temp_directory_path(), "download")),
          zorvan_root(scratch(fs::temp_directory_path(), "zorvan"))
    {
        fs::create_directories(download());
        fs::create_directories(zorvan());
        struct stat a {
        }, b{};
        ::stat(download().c_str(), &a);
        ::stat(zorvan().c_str(), &b);
        if ((a.st_dev != b.st_dev) != across)
            throw std::runtime_error("the download folder is not on the file system asked for");
    }
    ~Folders()
    {
        fs::remove_all(download_root);
        fs::remove_all(zorvan_root);
    }
    fs::path download() const { return download_root / "download"; }
    fs::path zorvan() const { return zorvan_root / "zorvan"; }
    fs::path download_root, zorvan_root;
};

void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string config_lines(std::size_t count)
{
    std::string bytes = "C:\\Zorvan\\zorvan.exe\r\nC:\\Carts\\rally.bin\r\n";
    for (std::size_t k = 3; k <= count; ++k)
        bytes += "Setting" + std::to_string(k) + "=some value of the setting\r\n";
    return bytes;
}

const char* const names[] = {"rally.cf6", "rally.bkg", "rally.bk6"};

// The request the window makes for the sample file, its items' places read as start-up reads them.
cfq::InstallRequest request_for(const Folders& folders)
{
    cfq::InstallRequest request;
    request.source_folder = folders.download().string();
    request.file_name = "rally.cf6";
    request.destination = folders.zorvan().string();
    auto items = cfq::read_items(cfq::native_file_system(),
                                 request.source_folder + "/" + request.file_name, 0);
    request.head = std::get<cfq::ConfigItems>(items).head;
    request.program_location = "D:\\Zorvan\\zorvan.exe";
    request.cartridge_location = "D:\\Carts\\rally.bin";
    return request;
}

// Installs the download; an install that did not install all three files ends the benchmark.
void install(benchmark::State& state, const cfq::InstallRequest& request)
{
    const auto report = cfq::install(cfq::native_file_system(), request);
    if (!report.rewritten)
        state.SkipWithError(
            ("the config file was not rewritten: " + report.rewrite_problem).c_str());
    for (const auto& file : report.files)
        if (file.state != cfq::FileState::installed)
            state.SkipWithError((file.name + " was not installed: " + file.reason).c_str());
    benchmark::DoNotOptimize(report);
}

void flush_folder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(fd);
    ::close(fd);
}

void BM_StartupPreview(benchmark::State& state)
{
    Folders folders;
    write_file(folders.download() / "rally.cfq", config_lines(2));
    fs::resize_file(folders.download() / "rally.cfq", static_cast<std::uintmax_t>(state.range(0)));
    const fs::path before = fs::current_path();
    fs::current_path(folders.download());
    for (auto _ : state) {
        auto preview = cfq::start_up(cfq::native_file_system(), 0);
        benchmark::DoNotOptimize(preview);
    }
    fs::current_path(before);
}
BENCHMARK(BM_StartupPreview)->Arg(1 << 10)->Arg(1 << 30)->Unit(benchmark::kMicrosecond);

// The three files of a cf6 download: the config file and its two small companions, on disk
// written before the clock starts, and an empty Zorvan folder.
void make_download(const Folders& folders, const std::string& config)
{
    write_file(folders.download() / "rally.cf6", config);
    write_file(folders.download() / "rally.bkg", std::string(4096, 'g'));
    write_file(folders.download() / "rally.bk6", std::string(4096, '6'));
    for (const auto& entry : fs::directory_iterator(folders.zorvan()))
        fs::remove(entry.path());
}

// Arguments: the number of lines, and whether the download folder is on another file system.
void BM_Install(benchmark::State& state)
{
    Folders folders(state.range(1) != 0);
    const std::string config = config_lines(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        make_download(folders, config);
        const auto request = request_for(folders);
        state.ResumeTiming();
        install(state, request);
    }
}
BENCHMARK(BM_Install)
    ->Args({5000, 0})
    ->Args({1000000, 0})
    ->Args({5000, 1})
    ->ArgNames({"lines", "across"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Copies each file with plain reads and writes and flushes it, then deletes the source.
void copy_durably_and_delete(const fs::path& from, const fs::path& to)
{
    const int in = ::open(from.c_str(), O_RDONLY);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    static char buffer[64 * 1024];
    for (ssize_t got; (got = ::read(in, buffer, sizeof buffer)) > 0;)
        if (::write(out, buffer, static_cast<std::size_t>(got)) != got)
            break;
    ::fsync(out);
    ::close(out);
    ::close(in);
    ::unlink(from.c_str());
}

// Arguments as for BM_Install.
void BM_CopyDelete(benchmark::State& state)
{
    Folders folders(state.range(1) != 0);
    const std::string config = config_lines(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        make_download(folders, config);
        state.ResumeTiming();
        for (const char* name : names)
            copy_durably_and_delete(folders.download() / name, folders.zorvan() / name);
    }
}
BENCHMARK(BM_CopyDelete)
    ->Args({5000, 0})
    ->Args({1000000, 0})
    ->Args({5000, 1})
    ->ArgNames({"lines", "across"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A durable move by hand within one file system: the config file with its new first two lines
// goes to a temporary file, flushed, that takes the config file's name; then the three files are
// renamed into the Zorvan folder and both folders are flushed.
void BM_ManualMove(benchmark::State& state)
{
    Folders folders;
    const std::string config = config_lines(static_cast<std::size_t>(state.range(0)));
    const std::string lines = "D:\\Zorvan\\zorvan.exe\r\nD:\\Carts\\rally.bin\r\n";
    const fs::path temporary = folders.download() / "rally.cf6.new";
    for (auto _ : state) {
        state.PauseTiming();
        make_download(folders, config);
        state.ResumeTiming();
        const int in = ::open((folders.download() / "rally.cf6").c_str(), O_RDONLY);
        const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        static char buffer[64 * 1024];
        ssize_t got = ::read(in, buffer, sizeof buffer);
        // The old first two lines are as long as the new ones.
        if (::write(out, lines.data(), lines.size()) < 0 ||
            ::write(out, buffer + lines.size(), static_cast<std::size_t>(got) - lines.size()) < 0)
            state.SkipWithError("write failed");
        while ((got = ::read(in, buffer, sizeof buffer)) > 0)
            if (::write(out, buffer, static_cast<std::size_t>(got)) != got)
                state.SkipWithError("write failed");
        ::fsync(out);
        ::close(out);
        ::close(in);
        ::rename(temporary.c_str(), (folders.download() / "rally.cf6").c_str());
        for (const char* name : names)
            ::rename((folders.download() / name).c_str(), (folders.zorvan() / name).c_str());
        flush_folder(folders.zorvan());
        flush_folder(folders.download());
    }
}
BENCHMARK(BM_ManualMove)->Arg(5000)->ArgName("lines")->Unit(benchmark::kMillisecond)->UseRealTime();

// Large companions: two of 256 MB, written and flushed once for every run of both benchmarks.
// Each run moves them back into the download folder by rename, which is why both folders are on
// one file system here.
constexpr std::uintmax_t large = 256u << 20;

const Folders& large_folders()
{
    static const Folders folders;
    return folders;
}

void make_large_download(const Folders& folders, const std::string& config)
{
    for (const char* name : {"rally.bkg", "rally.bk6"}) {
        const fs::path source = folders.download() / name, installed = folders.zorvan() / name;
        if (fs::exists(installed))
            fs::rename(installed, source);
        if (!fs::exists(source)) {
            std::ofstream out(source, std::ios::binary);
            const std::string block(1 << 20, name[7]);
            for (std::uintmax_t written = 0; written < large; written += block.size())
                out << block;
            out.close();
            // On disk before the clock starts, so that no run pays for writing them.
            const int fd = ::open(source.c_str(), O_RDONLY);
            ::fsync(fd);
            ::close(fd);
        }
    }
    write_file(folders.download() / "rally.cf6", config);
    fs::remove(folders.zorvan() / "rally.cf6");
}

void BM_InstallLarge(benchmark::State& state)
{
    const Folders& folders = large_folders();
    const std::string config = config_lines(5000);
    for (auto _ : state) {
        state.PauseTiming();
        make_large_download(folders, config);
        const auto request = request_for(folders);
        state.ResumeTiming();
        install(state, request);
    }
}
BENCHMARK(BM_InstallLarge)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a user's own move does on one file system: three renames, then one flush of the folder.
void BM_MvLarge(benchmark::State& state)
{
    const Folders& folders = large_folders();
    const std::string config = config_lines(5000);
    for (auto _ : state) {
        state.PauseTiming();
        make_large_download(folders, config);
        state.ResumeTiming();
        for (const char* name : names)
            ::rename((folders.download() / name).c_str(), (folders.zorvan() / name).c_str());
        flush_folder(folders.zorvan());
    }
}
BENCHMARK(BM_MvLarge)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
