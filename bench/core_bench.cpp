// Speed of start-up and of the install on real files, beside the simplest way to move the same
// files durably and not.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/install.h"
#include "core/startup.h"
#include "platform/file_system.h"

namespace {

namespace fs = std::filesystem;

// A download folder and a Zorvan folder under the system's temporary folder.
struct Folders {
    Folders()
    {
        root = fs::temp_directory_path() / ("cfq-bench-" + std::to_string(::getpid()));
        fs::create_directories(root / "download");
        fs::create_directories(root / "zorvan");
    }
    ~Folders() { fs::remove_all(root); }
    fs::path download() const { return root / "download"; }
    fs::path zorvan() const { return root / "zorvan"; }
    fs::path root;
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

void BM_StartupPreview(benchmark::State& state)
{
    Folders folders;
    write_file(folders.download() / "rally.cfq", config_lines(2));
    fs::resize_file(folders.download() / "rally.cfq", static_cast<std::uintmax_t>(state.range(0)));
    fs::current_path(folders.download());
    for (auto _ : state) {
        auto preview = cfq::start_up(cfq::native_file_system(), 0);
        benchmark::DoNotOptimize(preview);
    }
    fs::current_path(folders.root.parent_path());
}
BENCHMARK(BM_StartupPreview)->Arg(1 << 10)->Arg(1 << 30)->Unit(benchmark::kMicrosecond);

// The three files of a cf6 download: the config file and its two companions.
void make_download(const Folders& folders, const std::string& config)
{
    write_file(folders.download() / "rally.cf6", config);
    write_file(folders.download() / "rally.bkg", std::string(4096, 'g'));
    write_file(folders.download() / "rally.bk6", std::string(4096, '6'));
    for (const auto& entry : fs::directory_iterator(folders.zorvan()))
        fs::remove(entry.path());
}

void BM_Install(benchmark::State& state)
{
    Folders folders;
    const std::string config = config_lines(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        make_download(folders, config);
        cfq::InstallRequest request;
        request.source_folder = folders.download().string();
        request.file_name = "rally.cf6";
        request.destination = folders.zorvan().string();
        auto items = cfq::read_items(cfq::native_file_system(),
                                     request.source_folder + "/" + request.file_name, 0);
        request.head = std::get<cfq::ConfigItems>(items).head;
        request.program_location = "D:\\Zorvan\\zorvan.exe";
        request.cartridge_location = "D:\\Carts\\rally.bin";
        state.ResumeTiming();
        auto report = cfq::install(cfq::native_file_system(), request);
        benchmark::DoNotOptimize(report);
    }
}
BENCHMARK(BM_Install)->Arg(5000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: copy each file with plain reads and writes, flush it when asked, delete the source.
void move_plainly(const fs::path& from, const fs::path& to, bool flush)
{
    const int in = ::open(from.c_str(), O_RDONLY);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char buffer[64 * 1024];
    for (ssize_t got; (got = ::read(in, buffer, sizeof buffer)) > 0;)
        if (::write(out, buffer, static_cast<std::size_t>(got)) != got)
            break;
    if (flush)
        ::fsync(out);
    ::close(out);
    ::close(in);
    ::unlink(from.c_str());
}

void BM_PlainMove(benchmark::State& state)
{
    Folders folders;
    const std::string config = config_lines(static_cast<std::size_t>(state.range(0)));
    const bool flush = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        make_download(folders, config);
        state.ResumeTiming();
        for (const char* name : {"rally.cf6", "rally.bkg", "rally.bk6"})
            move_plainly(folders.download() / name, folders.zorvan() / name, flush);
    }
}
BENCHMARK(BM_PlainMove)
    ->ArgsProduct({{5000, 1000000}, {1, 0}})
    ->ArgNames({"lines", "flushed"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
