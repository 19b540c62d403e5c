// The install: the rewrite of the config file, then each file's move into the destination.
#include "core/install.h"

#include <algorithm>
#include <optional>

#include "core/folder_text.h"
#include "platform/replace_file.h"

namespace cfq {
namespace {

struct Folders {
    std::string source;
    std::string destination;
    std::optional<bool> same;  // unknown when the source folder could not be identified
};

Status copy_into(FileSystem& fs, File& from, const std::string& target, const std::string& model)
{
    return replace_file(fs, target, model, [&from](File& to) -> Status {
        std::string buffer(64 * 1024, '\0');
        for (;;) {
            auto got = from.read(buffer.data(), buffer.size());
            if (!got)
                return got.error();
            if (*got == 0)
                return success();
            if (auto put = to.write(std::string_view(buffer.data(), *got)); !put)
                return put;
        }
    });
}

FileOutcome move_file(FileSystem& fs, const Folders& folders, const std::string& name)
{
    const std::string from = folders.source + name;
    const std::string to = folders.destination + name;
    FileOutcome outcome{name, FileState::not_installed, {}, false};

    auto source = fs.open_read(from);
    if (!source) {
        if (source.error().kind != ErrorKind::failed)
            outcome.state = FileState::missing;
        outcome.reason = describe(source.error());
        return outcome;
    }
    if (!folders.same) {
        (void)(*source)->close();
        outcome.reason = "the download folder could not be told apart from the destination";
        return outcome;
    }
    if (*folders.same) {
        (void)(*source)->close();
        outcome.state = FileState::in_place;
        return outcome;
    }

    auto copied = copy_into(fs, **source, to, from);
    (void)(*source)->close();
    if (!copied) {
        outcome.reason = describe(copied.error());
        return outcome;
    }
    // The copy is only safe to rely on once its name in the destination is on disk too.
    if (auto flushed = fs.flush_folder(folders.destination); !flushed) {
        outcome.reason = describe(flushed.error());
        return outcome;
    }
    outcome.state = FileState::installed;
    if (auto removed = fs.remove_file(from); !removed) {
        outcome.source_copy_left = true;
        outcome.reason = describe(removed.error());
    }
    return outcome;
}

void rewrite(FileSystem& fs, const InstallRequest& request, const std::string& path,
             LineTable& table, InstallReport& report)
{
    if (auto read = read_lines(fs, path, table); !read) {
        // Writing back what was read would empty or cut the file.
        report.rewrite_problem = describe(read.error());
        return;
    }
    std::size_t count = table.count;
    if (request.program_location_shown) {
        table.slots[1] = quote_item(request.program_location);
        count = std::max<std::size_t>(count, 1);
    }
    if (request.cartridge_location_shown) {
        table.slots[2] = quote_item(request.cartridge_location);
        count = std::max<std::size_t>(count, 2);
    }
    table.count = count;
    if (auto written = write_lines(fs, path, table); !written) {
        report.rewrite_problem = describe(written.error());
        return;
    }
    // The download folder is not flushed: should the rename be lost in a crash, the old file is
    // still whole there, and the copy made next is of the new content.
    report.rewritten = true;
}

}  // namespace

bool destination_exists(FileSystem& fs, const std::string& destination)
{
    return fs.folder_identity(normalise_folder(destination, fs.separator())).ok();
}

InstallReport install(FileSystem& fs, const InstallRequest& request, LineTable& table)
{
    const char separator = fs.separator();
    Folders folders;
    folders.source = normalise_folder(request.source_folder, separator);
    folders.destination = normalise_folder(request.destination, separator);

    InstallReport report;
    report.destination = folders.destination;
    const auto destination = fs.folder_identity(folders.destination);
    if (!destination)
        return report;
    report.destination_found = true;
    if (const auto source = fs.folder_identity(folders.source))
        folders.same = *source == *destination;

    rewrite(fs, request, folders.source + request.file_name, table, report);

    report.files.push_back(move_file(fs, folders, request.file_name));
    for (const auto& companion : companion_files(request.file_name))
        report.files.push_back(move_file(fs, folders, companion));
    return report;
}

}  // namespace cfq
