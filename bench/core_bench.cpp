// Speed of start-up and of the install on real files, beside floors that do the same durable
// work by hand. Every variant of a comparison runs in each round, in turn, so that all of them
// meet the machine as it is at that moment; the ratios are taken round by round.
//
//   cfq_core_bench --folder DIR [--other DIR] [--rounds N] [--only NAME] [--variant NAME]
//       prints each comparison's figures per round as JSON (only one comparison, or one side
//       of each, when asked)
//   cfq_core_bench --check-flushes --folder DIR [--other DIR]
//       runs the install and the same install by hand once each and fails when their flushes
//       or renames differ in number
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "bench/by_hand.h"
#include "bench/calls.h"
#include "core/install/install.h"
#include "core/config/startup.h"
#include "platform/file_system.h"

namespace {

namespace fs = std::filesystem;
using cfq::bench::Calls;
using cfq::bench::Download;

struct Options {
    fs::path folder;
    std::optional<fs::path> other;  // on another file system, for the download folder
    int rounds = 41;
    std::string only;
    std::string variant;  // only that side of each comparison, for a look with strace or perf
    bool check_flushes = false;
};

[[noreturn]] void usage(const char* why)
{
    std::fprintf(stderr,
                 "%s\nusage: cfq_core_bench [--check-flushes] --folder DIR [--other DIR] "
                 "[--rounds N] [--only NAME] [--variant NAME]\n",
                 why);
    std::exit(2);
}

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage(("no value after " + arg).c_str());
            return argv[++i];
        };
        if (arg == "--folder")
            options.folder = value();
        else if (arg == "--other")
            options.other = value();
        else if (arg == "--rounds")
            options.rounds = std::stoi(value());
        else if (arg == "--only")
            options.only = value();
        else if (arg == "--variant")
            options.variant = value();
        else if (arg == "--check-flushes")
            options.check_flushes = true;
        else
            usage(("unknown argument " + arg).c_str());
    }
    if (options.folder.empty())
        usage("no --folder");
    if (options.rounds < 1)
        usage("--rounds must be at least 1");
    return options;
}

dev_t device_of(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw std::runtime_error("cannot stat " + path.string());
    return info.st_dev;
}

// Everything written so far on the file system of folder is put on disk, and what it does later
// of its own is done now, so that no timed step pays for what the preparation left behind. XFS
// frees a removed file's inode in the background a moment later, and its statfs hurries that
// on: without the statfs here, the first timed step to ask for one (the install, telling FAT
// apart) took on the freeing of the files the preparation removed, and the floor, asking none,
// left it to after its clock. Synced twice: the freeing may end after the first one.
void settle(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct statfs ignored {};
    if (fd < 0 || ::fstatfs(fd, &ignored) != 0 || ::syncfs(fd) != 0 || ::syncfs(fd) != 0)
        throw std::runtime_error("syncfs failed on " + folder.string());
    ::close(fd);
}

void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

// A config file of count lines, each ended by line_end.
std::string config_lines(std::size_t count, const std::string& line_end = "\r\n")
{
    std::string bytes = "C:\\Zorvan\\zorvan.exe" + line_end + "C:\\Carts\\rally.bin" + line_end;
    for (std::size_t k = 3; k <= count; ++k)
        bytes += "Setting" + std::to_string(k) + "=some value of the setting" + line_end;
    return bytes;
}

void empty_folder(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder))
        fs::remove_all(entry.path());
}

// A download folder and a Zorvan folder of one variant, made fresh and removed at the end.
struct Place {
    Place(const fs::path& download_base, const fs::path& zorvan_base, const std::string& name)
        : root_download(download_base / name), root_zorvan(zorvan_base / name)
    {
        files.download = root_download / "download";
        files.zorvan = root_zorvan / "zorvan";
        fs::create_directories(files.download);
        fs::create_directories(files.zorvan);
    }
    ~Place()
    {
        std::error_code ignored;
        fs::remove_all(root_download, ignored);
        fs::remove_all(root_zorvan, ignored);
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    // The three files of a cf6 download, and an empty Zorvan folder.
    void fresh_download(const std::string& config, std::size_t companion_size) const
    {
        empty_folder(files.download);
        empty_folder(files.zorvan);
        write_file(files.download / cfq::bench::config_name, config);
        for (const char* name : cfq::bench::companion_names)
            write_file(files.download / name, std::string(companion_size, name[7]));
        settle(files.download);
        settle(files.zorvan);
    }

    // The same, with the companions brought back by rename from where the last round put them,
    // so that large ones are written only once.
    void download_with_kept_companions(const std::string& config, std::size_t companion_size) const
    {
        for (const char* name : cfq::bench::companion_names) {
            const fs::path source = files.download / name, installed = files.zorvan / name;
            if (fs::exists(installed))
                fs::rename(installed, source);
            if (!fs::exists(source) || fs::file_size(source) != companion_size) {
                std::ofstream out(source, std::ios::binary);
                const std::string block(std::min<std::size_t>(companion_size, 1 << 20), name[7]);
                for (std::size_t written = 0; written < companion_size; written += block.size())
                    out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
        }
        write_file(files.download / cfq::bench::config_name, config);
        fs::remove(files.zorvan / cfq::bench::config_name);
        for (const auto& entry : fs::directory_iterator(files.zorvan))
            if (entry.path().filename().string().front() == '.')
                fs::remove(entry.path());
        settle(files.download);
        settle(files.zorvan);
    }

    fs::path root_download, root_zorvan;
    Download files;
};

// The request the window makes once start-up has read the config file: both locations edited.
cfq::InstallRequest request_for(const Download& files)
{
    cfq::InstallRequest request;
    request.source_folder = files.download.string();
    request.file_name = cfq::bench::config_name;
    request.destination = files.zorvan.string();
    auto items = cfq::read_items(cfq::native_file_system(),
                                 (files.download / cfq::bench::config_name).string(), 0);
    if (!std::holds_alternative<cfq::ConfigItems>(items))
        throw std::runtime_error("start-up could not read the config file's items");
    request.head = std::get<cfq::ConfigItems>(items).head;
    request.program_location = "D:\\Zorvan\\zorvan.exe";
    request.cartridge_location = "D:\\Carts\\rally.bin";
    return request;
}

void install(const cfq::InstallRequest& request)
{
    const auto report = cfq::install(cfq::native_file_system(), request);
    if (!report.rewritten)
        throw std::runtime_error("the config file was not rewritten: " + report.rewrite_problem);
    for (const auto& file : report.files)
        if (file.state != cfq::FileState::installed)
            throw std::runtime_error(file.name + " was not installed: " + file.reason);
    if (!report.unflushed.empty())
        throw std::runtime_error("the install could not flush: " + report.unflushed);
}

struct Variant {
    std::string name;
    std::function<void()> prepare;  // not timed
    std::function<void()> run;      // timed
    std::vector<double> milliseconds;
    std::optional<Calls> calls;      // made by one run; the same in every round, else the run fails
    std::vector<long> system_calls;  // of each round, where the kernel counts them
};

struct Comparison {
    std::string name;
    std::vector<Variant> variants;
    std::vector<std::unique_ptr<Place>> places;  // removed once its rounds are done

    Place& place(const fs::path& download_base, const fs::path& zorvan_base,
                 const std::string& variant)
    {
        return *places.emplace_back(
            std::make_unique<Place>(download_base, zorvan_base, name + "-" + variant));
    }
};

void run_once(Variant& variant)
{
    variant.prepare();
    const Calls before = cfq::bench::calls_so_far();
    cfq::bench::start_counting();
    const auto start = std::chrono::steady_clock::now();
    variant.run();
    const auto end = std::chrono::steady_clock::now();
    const Calls made = cfq::bench::calls_so_far() - before;
    if (variant.calls && !(*variant.calls == made))
        throw std::runtime_error(variant.name + " made " + made.text() + " in one round and " +
                                 variant.calls->text() + " in another");
    variant.calls = made;
    if (made.system_calls >= 0)
        variant.system_calls.push_back(made.system_calls);
    variant.milliseconds.push_back(std::chrono::duration<double, std::milli>(end - start).count());
}

// Round after round, each variant once, starting each round one variant further on so that none
// always runs first.
void run_rounds(Comparison& comparison, int rounds)
{
    auto& variants = comparison.variants;
    for (int round = 0; round < rounds; ++round)
        for (std::size_t k = 0; k < variants.size(); ++k)
            run_once(variants[(static_cast<std::size_t>(round) + k) % variants.size()]);
}

void print_json(const std::vector<Comparison>& comparisons)
{
    std::printf("[\n");
    for (std::size_t c = 0; c < comparisons.size(); ++c) {
        std::printf("  {\"comparison\": \"%s\", \"variants\": {\n", comparisons[c].name.c_str());
        const auto& variants = comparisons[c].variants;
        for (std::size_t v = 0; v < variants.size(); ++v) {
            const Calls calls = variants[v].calls.value_or(Calls{});
            std::printf("    \"%s\": {\"data_flushes\": %d, \"folder_flushes\": %d, "
                        "\"renames\": %d, ",
                        variants[v].name.c_str(), calls.data_flushes, calls.folder_flushes,
                        calls.renames);
            if (auto counted = variants[v].system_calls; !counted.empty()) {
                std::nth_element(counted.begin(), counted.begin() + counted.size() / 2,
                                 counted.end());
                std::printf("\"system_calls\": %ld, ", counted[counted.size() / 2]);
            }
            std::printf("\"ms\": [");
            for (std::size_t r = 0; r < variants[v].milliseconds.size(); ++r)
                std::printf("%s%.4f", r ? ", " : "", variants[v].milliseconds[r]);
            std::printf("]}%s\n", v + 1 < variants.size() ? "," : "");
        }
        std::printf("  }}%s\n", c + 1 < comparisons.size() ? "," : "");
    }
    std::printf("]\n");
}

constexpr std::size_t small_companion = 1 << 10;
constexpr std::size_t large_companion = std::size_t{256} << 20;

// Start-up reads only the two items: a 1 GiB file against a 1 KiB one.
Comparison preview(const fs::path& folder)
{
    Comparison comparison{"preview", {}, {}};
    for (const auto& [name, size] :
         {std::pair{"1GiB", std::uintmax_t{1} << 30}, std::pair{"1KiB", std::uintmax_t{1} << 10}}) {
        const fs::path at = comparison.place(folder, folder, name).files.download;
        const fs::path file = at / "rally.cfq";
        write_file(file, config_lines(2));
        fs::resize_file(file, size);
        comparison.variants.push_back(
            {name,
             [at] { fs::current_path(at); },
             [] {
                 // One start-up takes microseconds: a hundred make one figure.
                 for (int k = 0; k < 100; ++k) {
                     auto shown = cfq::start_up(cfq::native_file_system(), 0);
                     if (!std::holds_alternative<cfq::ConfigPreview>(shown))
                         throw std::runtime_error("start-up refused the file");
                 }
             },
             {},
             {},
             {}});
    }
    return comparison;
}

// The install of a download against the floors, each variant in folders of its own.
// A file with lines ended by LF alone is measured against floors that make them CR LF in one
// plain loop of single-byte searches.
Comparison install_line(const std::string& name, std::size_t lines, const fs::path& download_base,
                        const fs::path& zorvan_base, bool across, bool lf_ends = false)
{
    Comparison comparison{name, {}, {}};
    auto config = std::make_shared<const std::string>(config_lines(lines, lf_ends ? "\n" : "\r\n"));
    auto add = [&](const std::string& variant, void (*run)(const Download&)) {
        Place* at = &comparison.place(download_base, zorvan_base, variant);
        at->files.lf_ends = lf_ends;
        comparison.variants.push_back(
            {variant,
             [at, config] { at->fresh_download(*config, small_companion); },
             [at, run] { run(at->files); },
             {},
             {},
             {}});
    };
    // The request is made before the clock starts, as start-up makes it before the click.
    const Place* at = &comparison.place(download_base, zorvan_base, "install");
    auto request = std::make_shared<cfq::InstallRequest>();
    comparison.variants.push_back({"install",
                                   [at, config, request] {
                                       at->fresh_download(*config, small_companion);
                                       *request = request_for(at->files);
                                   },
                                   [request] { install(*request); },
                                   {},
                                   {},
                                   {}});
    add("by_hand",
        across ? cfq::bench::same_install_by_hand_across : cfq::bench::same_install_by_hand);
    if (!across)
        add("durable_move", cfq::bench::durable_move_by_hand);
    return comparison;
}

// The install with two 256 MB companions against the same install with two 1 KB ones.
Comparison companions_line(const fs::path& folder)
{
    Comparison comparison{"companions", {}, {}};
    auto config = std::make_shared<const std::string>(config_lines(5000));
    for (const auto& [name, size] :
         {std::pair{"256MB", large_companion}, std::pair{"1KB", small_companion}}) {
        const Place* at = &comparison.place(folder, folder, name);
        const std::size_t companion_size = size;
        auto request = std::make_shared<cfq::InstallRequest>();
        comparison.variants.push_back({name,
                                       [at, config, companion_size, request] {
                                           at->download_with_kept_companions(*config,
                                                                             companion_size);
                                           *request = request_for(at->files);
                                       },
                                       [request] { install(*request); },
                                       {},
                                       {},
                                       {}});
    }
    return comparison;
}

// Runs the install and the same install by hand once each on one download and says whether
// they make as many flushes and renames.
bool same_calls(const std::string& what, const fs::path& download_base, const fs::path& zorvan_base,
                bool across)
{
    auto comparison = install_line(what, 5000, download_base, zorvan_base, across);
    for (auto& variant : comparison.variants)
        run_once(variant);
    for (const auto& variant : comparison.variants)
        std::printf("%-8s %-13s %s\n", what.c_str(), variant.name.c_str(),
                    variant.calls->text().c_str());
    const Calls program = *comparison.variants[0].calls, floor = *comparison.variants[1].calls;
    if (program == floor)
        return true;
    std::printf("\n*** %s: THE INSTALL AND \"THE SAME INSTALL BY HAND\" NO LONGER MATCH ***\n"
                "*** the install makes %s, the floor %s: bring the floor's steps in\n"
                "*** bench/by_hand.cpp up to the install's before reading any ratio. ***\n\n",
                what.c_str(), program.text().c_str(), floor.text().c_str());
    return false;
}

fs::path scratch(const fs::path& base)
{
    return base / ("cfq-bench-" + std::to_string(::getpid()));
}

int run(const Options& options)
{
    const fs::path folder = scratch(options.folder);
    fs::create_directories(folder);
    struct Cleanup {
        std::vector<fs::path> roots;
        ~Cleanup()
        {
            std::error_code ignored;
            for (const auto& root : roots)
                fs::remove_all(root, ignored);
        }
    } cleanup{{folder}};
    std::optional<fs::path> other;
    if (options.other) {
        const bool apart = fs::is_directory(*options.other) &&
                           device_of(*options.other) != device_of(options.folder);
        if (apart) {
            other = scratch(*options.other);
            fs::create_directories(*other);
            cleanup.roots.push_back(*other);
        } else if (options.check_flushes) {
            // A machine without a second file system still checks the install within one.
            std::printf("across: not checked, %s is no folder on another file system\n",
                        options.other->c_str());
        } else {
            throw std::runtime_error(options.other->string() +
                                     " is no folder on another file system than " +
                                     options.folder.string());
        }
    }

    if (options.check_flushes) {
        bool same = same_calls("within", folder, folder, false);
        if (other)
            same = same_calls("across", *other, folder, true) && same;
        return same ? 0 : 1;
    }

    const fs::path before = fs::current_path();
    std::vector<Comparison> comparisons;
    auto wanted = [&](const char* name) { return options.only.empty() || options.only == name; };
    if (wanted("preview"))
        comparisons.push_back(preview(folder));
    if (wanted("5000"))
        comparisons.push_back(install_line("5000", 5000, folder, folder, false));
    if (wanted("1000000"))
        comparisons.push_back(install_line("1000000", 1000000, folder, folder, false, true));
    if (wanted("1000000crlf"))
        comparisons.push_back(install_line("1000000crlf", 1000000, folder, folder, false));
    if (wanted("companions"))
        comparisons.push_back(companions_line(folder));
    if (other && wanted("across"))
        comparisons.push_back(install_line("across", 5000, *other, folder, true));
    for (auto& comparison : comparisons) {
        if (!options.variant.empty())
            std::erase_if(comparison.variants,
                          [&](const Variant& variant) { return variant.name != options.variant; });
        std::fprintf(stderr, "  %s (%d rounds)...\n", comparison.name.c_str(), options.rounds);
        run_rounds(comparison, options.rounds);
        fs::current_path(before);
        comparison.places.clear();
    }
    print_json(comparisons);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cfq_core_bench: %s\n", error.what());
        return 1;
    }
}
