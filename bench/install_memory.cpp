// Peak memory of one install of a config file with the given number of lines and a cf6 pair of
// companions, or of the plain copy-and-delete of the same files ("plain" as second argument).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "core/install/install.h"
#include "core/config/startup.h"
#include "platform/file_system.h"

namespace fs = std::filesystem;

// Writes a config file and two 4096-byte companions into a temporary download folder, moves them
// to a second folder either through cfq::install or with a bare read, write, fsync and unlink
// loop, and prints the process's peak resident size. That peak covers the whole life of the
// process and never goes down, so one run measures one of the two ways, and the writing of the
// files counts towards it too.
int main(int argc, char** argv)
{
    const std::size_t lines = argc > 1 ? std::stoul(argv[1]) : 1000000;
    const bool plain = argc > 2 && std::string(argv[2]) == "plain";
    // The process id keeps runs going on at the same time out of each other's folders.
    const fs::path root = fs::temp_directory_path() / ("cfq-memory-" + std::to_string(::getpid()));
    fs::create_directories(root / "download");
    fs::create_directories(root / "zorvan");
    {
        // The block closes the stream at its end, so the whole config file is written out before
        // either way reads it.
        std::ofstream out(root / "download" / "rally.cf6", std::ios::binary);
        out << "C:\\Zorvan\\zorvan.exe\r\nC:\\Carts\\rally.bin\r\n";
        // Counts from 3 because the two path lines are already written: 5 lines means Setting3 to
        // Setting5, and a count below 2 still gives two lines.
        for (std::size_t k = 3; k <= lines; ++k)
            out << "Setting" << k << "=some value of the setting\r\n";
        std::ofstream(root / "download" / "rally.bkg", std::ios::binary) << std::string(4096, 'g');
        std::ofstream(root / "download" / "rally.bk6", std::ios::binary) << std::string(4096, '6');
    }
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    if (plain) {
        for (const char* name : {"rally.cf6", "rally.bkg", "rally.bk6"}) {
            const int in = ::open((root / "download" / name).c_str(), O_RDONLY);
            const int out =
                ::open((root / "zorvan" / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // A fixed buffer keeps this way's memory the same however long the config file is.
            char buffer[64 * 1024];
            for (ssize_t got; (got = ::read(in, buffer, sizeof buffer)) > 0;)
                if (::write(out, buffer, static_cast<std::size_t>(got)) != got)
                    break;
            ::fsync(out);
            ::close(out);
            ::close(in);
            ::unlink((root / "download" / name).c_str());
        }
    } else {
        cfq::InstallRequest request;
        request.source_folder = (root / "download").string();
        request.file_name = "rally.cf6";
        request.destination = (root / "zorvan").string();
        auto items = cfq::read_items(cfq::native_file_system(),
                                     request.source_folder + "/" + request.file_name, 0);
        // Throws std::bad_variant_access when read_items gave anything but ConfigItems.
        request.head = std::get<cfq::ConfigItems>(items).head;
        request.program_location = "D:\\Zorvan\\zorvan.exe";
        request.cartridge_location = "D:\\Carts\\rally.bin";
        const auto report = cfq::install(cfq::native_file_system(), request);
        if (!report.rewritten) {
            std::fprintf(stderr, "the install did not rewrite: %s\n",
                         report.rewrite_problem.c_str());
            return 1;
        }
    }
    // Taken before the folders are removed, so that the removal cannot raise the figure.
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    fs::remove_all(root);
    std::printf("%ld\n", after.ru_maxrss);  // kilobytes
    return 0;
}
