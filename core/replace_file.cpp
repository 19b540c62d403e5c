// Replacing a file whole or not at all.
#include "core/replace_file.h"

#include <utility>

#include "core/read_only.h"

namespace cfq {
namespace {

// Content is written to a temporary file, flushed and closed, and only then renamed to its target,
// so the target changes in one step. write_beside produces the WrittenFile, and rename_into_place
// or rename_into_free_place moves it and then sets the read-only attribute. replace_file joins the
// two halves and removes the temporary file when the rename fails; a caller that uses the halves
// itself has that removal to do. WatchedFile forwards to another file and reports its reads, so a
// copy can be followed or stopped through on_piece.
class WatchedFile final : public File {
  public:
    WatchedFile(File& real, OnPiece on_piece) : real_(real), on_piece_(std::move(on_piece)) {}
    Result<FileIdentity> stamp() override { return real_.stamp(); }
    Result<std::size_t> read(char* buffer, std::size_t size) override
    {
        // The end of the file (0 bytes) and a failed read are not told. When on_piece fails, its
        // error takes the place of the count, though the bytes are already in buffer.
        auto got = real_.read(buffer, size);
        if (got && *got > 0)
            if (auto told = on_piece_(*got); !told)
                return told.error();
        return got;
    }
    Status write(std::string_view data) override { return real_.write(data); }
    Status flush() override { return real_.flush(); }
    Status close() override { return real_.close(); }

  private:
    File& real_;
    OnPiece on_piece_;
};

}  // namespace

std::unique_ptr<File> watched(File& from, OnPiece on_piece)
{
    return std::make_unique<WatchedFile>(from, std::move(on_piece));
}

Status copy_contents(File& from, File& to)
{
    std::string buffer(piece_size, '\0');
    for (;;) {
        // A read may give less than a full buffer, so only *got bytes are written and only 0 ends
        // the copy. With full reads, 150000 bytes go as 65536, 65536 and 18928.
        auto got = from.read(buffer.data(), buffer.size());
        if (!got)
            return got.error();
        if (*got == 0)
            return success();
        if (auto put = to.write(std::string_view(buffer.data(), *got)); !put)
            return put;
    }
}

Result<WrittenFile> write_beside(FileSystem& fs, const std::string& target,
                                 const std::string& model, const std::function<Status(File&)>& fill)
{
    // Asked first: the model may be the target itself, whose attribute the rename lifts.
    const auto read_only = is_read_only(fs, model);
    if (!read_only)
        return read_only.error();
    auto temp = fs.create_temp(target, model);
    if (!temp)
        return temp.error();

    // Closes before removing, since Windows can refuse to remove an open file. Failures in here
    // are dropped, so the caller gets the error that began it.
    auto discard = [&](const Error& error) -> Result<WrittenFile> {
        if (temp->file)
            (void)temp->file->close();
        (void)fs.remove_file(temp->path);
        return error;
    };

    if (auto filled = fill(*temp->file); !filled)
        return discard(filled.error());
    if (auto flushed = temp->file->flush(); !flushed)
        return discard(flushed.error());
    auto closed = temp->file->close();
    // Reset before the result is looked at, so that discard does not close the file a second time.
    temp->file.reset();
    if (!closed)
        return discard(closed.error());
    // hidden is still false here; replace_file sets it afterwards.
    return WrittenFile{std::move(*temp), *read_only};
}

Status rename_into_place(FileSystem& fs, const WrittenFile& written, const std::string& target,
                         const FileIdentity* unchanged)
{
    if (auto renamed = unchanged != nullptr
                           ? rename_over_if_unchanged(fs, written.temp.path, target, *unchanged,
                                                      written.hidden)
                           : rename_over(fs, written.temp.path, target, written.hidden);
        !renamed)
        return renamed;
    // The file is whole and in place; an attribute that did not take is no reason to fail.
    if (written.read_only)
        (void)fs.set_read_only(target, true);
    return success();
}

Status rename_into_free_place(FileSystem& fs, const WrittenFile& written, const std::string& target)
{
    if (!written.hidden)
        (void)fs.unhide(written.temp.path);  // best effort, as for a rename over a file
    if (auto moved = fs.move_new(written.temp.path, target); !moved)
        return moved;
    if (written.read_only)
        (void)fs.set_read_only(target, true);
    return success();
}

Status replace_file(FileSystem& fs, const std::string& target, const std::string& model,
                    const std::function<Status(File&)>& fill, const FileIdentity* unchanged,
                    Shown shown)
{
    auto written = write_beside(fs, target, model, fill);
    if (!written)
        return written.error();
    // Must come before the rename, which unhides the temporary file unless hidden is set.
    written->hidden = shown == Shown::hidden;
    if (auto placed = rename_into_place(fs, *written, target, unchanged); !placed) {
        (void)fs.remove_file(written->temp.path);
        return placed;
    }
    return success();
}

}  // namespace cfq
