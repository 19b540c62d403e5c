// The record's text: a key and its value a line, each name escaped, so that a name with a line
// end or a space in it reads back as it was; and the rules a record read back is held to.
#include "core/install/install_record.h"

#include <algorithm>
#include <charconv>
#include <random>

#include "core/config/config_file.h"
#include "core/install/trash.h"
#include "core/replace_file.h"
#include "platform/temp_name.h"

namespace cfq {
namespace {

// These words stand in the record on disk, and trashed_how compares against them: a changed word
// makes records already written unreadable. The moved case leaves the switch for the shared
// return, so a value is returned on every path.
const char* trashed_text(Trashed how)
{
    switch (how) {
    case Trashed::linked:
        return "linked";
    case Trashed::copied:
        return "copied";
    case Trashed::moved:
        break;
    }
    return "moved";
}

// Asks trashed_text for each value rather than keeping a second table, so writing and reading
// cannot drift apart. A value added to Trashed must be added to this list too, or its word reads
// back as nothing and the record is refused.
std::optional<Trashed> trashed_how(std::string_view text)
{
    for (const Trashed how : {Trashed::linked, Trashed::moved, Trashed::copied})
        if (text == trashed_text(how))
            return how;
    return std::nullopt;
}

// parse_record picks the way it reads the file lines by this heading, so a change to their order
// or words needs a new heading and a reader for the old one.
constexpr std::string_view heading = "cfq install record 2";
// Earlier builds' heading: full paths, identities of device and node, and a trash line of three
// words (how, file, info) or, once the Recycle Bin was kept, of five (and original, sent_at).
constexpr std::string_view heading_1 = "cfq install record 1";

// Spaces and line ends are escaped because Reader splits at them, and the backslash because it
// starts an escape: the value "a b\c" is written a\sb\\c. The empty value becomes \e, which no
// other value can produce, as a backslash of its own is doubled.
std::string escaped(std::string_view value)
{
    if (value.empty())
        return "\\e";
    std::string out;
    for (const char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case ' ':
            out += "\\s";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Takes back what escaped did and gives nothing for text it could not have written: a backslash at
// the end, or one before an unknown letter. \e counts only as the whole value, so a\e is refused.
std::optional<std::string> unescaped(std::string_view value)
{
    if (value == "\\e")
        return std::string();
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        // Steps from the backslash to the letter it escapes, so the loop's own step then passes
        // both. At the end of the value there is no letter to read.
        if (++i == value.size())
            return std::nullopt;
        switch (value[i]) {
        case '\\':
            out += '\\';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 's':
            out += ' ';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

// The order node, size, time is the one identity_of reads back.
std::string identity_text(const FileIdentity& id)
{
    return std::to_string(id.node) + " " + std::to_string(id.size) + " " +
           std::to_string(id.modified);
}

// The record's lines, each split at its spaces.
class Reader {
  public:
    // Holds a view, so the text must outlive the reader and the words it returns. A copy costs
    // little and moves on its own, which parse_record uses to look ahead.
    explicit Reader(std::string_view text) : text_(text) {}

    // The next line's words, which must begin with key.
    std::optional<std::vector<std::string_view>> line(std::string_view key)
    {
        if (at_ >= text_.size())
            return std::nullopt;
        const auto end = text_.find('\n', at_);
        // A last line without its line end is taken as cut short and refused, not read as a
        // shorter value.
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view whole = text_.substr(at_, end - at_);
        // The position moves before the key is compared, so a line with the wrong key is used up
        // as well. Who needs to try a key must do it on a copy.
        at_ = end + 1;
        std::vector<std::string_view> words;
        // The bound includes the end, so an empty line still gives one empty word and
        // words.front() below exists. "trash -" gives "trash" and "-"; once the key is erased one
        // word is left, and callers count from there.
        for (std::size_t from = 0; from <= whole.size();) {
            const auto space = std::min(whole.find(' ', from), whole.size());
            words.push_back(whole.substr(from, space - from));
            from = space + 1;
        }
        if (words.front() != key)
            return std::nullopt;
        words.erase(words.begin());
        return words;
    }
    bool at_end() const { return at_ == text_.size(); }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// The whole word must be the number: "12x", a value too large for Number, and "-1" for an unsigned
// one all give nothing.
template <typename Number> std::optional<Number> number(std::string_view word)
{
    Number value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (word.empty() || error != std::errc() || end != word.data() + word.size())
        return std::nullopt;
    return value;
}

std::optional<FileIdentity> identity_of(const std::vector<std::string_view>& words)
{
    if (words.size() != 3)
        return std::nullopt;
    const auto node = number<std::uint64_t>(words[0]);
    const auto size = number<std::uint64_t>(words[1]);
    const auto modified = number<std::int64_t>(words[2]);
    if (!node || !size || !modified)
        return std::nullopt;
    return FileIdentity{*node, *size, *modified};
}

// An earlier build's identity: its device number is not taken, as a remount can change it.
std::optional<FileIdentity> identity_1_of(const std::vector<std::string_view>& words)
{
    // The line holds device and node: "8 1234" must be two numbers, but only 1234 is kept. Size
    // and time stay 0, so such an identity may be compared by node alone, as same_file does for
    // records marked nodes_only.
    if (words.size() != 2 || !number<std::uint64_t>(words[0]))
        return std::nullopt;
    const auto node = number<std::uint64_t>(words[1]);
    if (!node)
        return std::nullopt;
    return FileIdentity{*node, 0, 0};
}

// A value is one word because its spaces are escaped; a bare space in it makes two words, and the
// line is refused.
std::optional<std::string> value_of(Reader& reader, std::string_view key)
{
    const auto words = reader.line(key);
    if (!words || words->size() != 1)
        return std::nullopt;
    return unescaped(words->front());
}

std::optional<bool> flag_of(Reader& reader, std::string_view key)
{
    const auto words = reader.line(key);
    if (!words || words->size() != 1 || ((*words)[0] != "0" && (*words)[0] != "1"))
        return std::nullopt;
    return (*words)[0] == "1";
}

// A file of the record as it is written: names in version 2, paths in version 1.
struct Written {
    // Holds what was read before it is judged. names_of_paths turns version 1's paths into names,
    // so that names_are_the_installers and resolved have one form to check.
    std::string source, target, staged, aside;
    bool copied = false;
    FileIdentity identity, source_identity;
    std::optional<FileIdentity> replaced;
    bool trashed = false;
    Trashed how = Trashed::moved;
    bool shell = false;
    std::string entry;  // the trash's name for it (version 1: its file's path)
    std::string info;   // version 1: the trash's info file's path
    std::string original;
    std::int64_t sent_at = 0;
};

// The outer optional tells whether the line could be read, the inner one whether a file was
// replaced. "-" gives a present outer value with nothing inside; a malformed line gives nothing at
// all.
std::optional<std::optional<FileIdentity>> replaced_of(Reader& reader, bool version_1)
{
    const auto words = reader.line("replaced");
    if (!words)
        return std::nullopt;
    if (words->size() == 1 && words->front() == "-")
        return std::optional<FileIdentity>();
    const auto id = version_1 ? identity_1_of(*words) : identity_of(*words);
    if (!id)
        return std::nullopt;
    return std::optional<FileIdentity>(*id);
}

// The values both versions hold for every file, moved in once the rest of it was read.
Written completed(Written file, std::string source, std::string target, std::string staged,
                  bool copied, const FileIdentity& identity, const FileIdentity& source_identity,
                  const std::optional<FileIdentity>& replaced, std::string aside)
{
    file.source = std::move(source);
    file.target = std::move(target);
    file.staged = std::move(staged);
    file.copied = copied;
    file.identity = identity;
    file.source_identity = source_identity;
    file.replaced = replaced;
    file.aside = std::move(aside);
    return file;
}

// Reads the nine lines in the order record_text writes them, which must change in both places
// together. They are all asked for before the first check: after a line that does not fit, the
// later ones may fail too, but the whole file is refused in any case.
std::optional<Written> file_of(Reader& reader)
{
    Written file;
    auto target = value_of(reader, "target");
    auto source = value_of(reader, "source");
    auto staged = value_of(reader, "staged");
    const auto copied = flag_of(reader, "copied");
    const auto identity = reader.line("identity");
    const auto source_identity = reader.line("source-identity");
    const auto replaced = replaced_of(reader, false);
    auto aside = value_of(reader, "aside");
    const auto trash = reader.line("trash");
    if (!target || !source || !staged || !copied || !identity || !source_identity || !replaced ||
        !aside || !trash)
        return std::nullopt;
    const auto id = identity_of(*identity);
    const auto source_id = identity_of(*source_identity);
    if (!id || !source_id)
        return std::nullopt;
    // The number of words tells the forms apart: "shell" with original and time makes three, a way
    // of trashing with the entry's name makes two, and a lone "-" means nothing was trashed. Any
    // other count or word refuses the record.
    if (trash->size() == 3 && (*trash)[0] == "shell") {
        auto original = unescaped((*trash)[1]);
        const auto sent_at = number<std::int64_t>((*trash)[2]);
        if (!original || !sent_at)
            return std::nullopt;
        file.trashed = file.shell = true;
        file.original = std::move(*original);
        file.sent_at = *sent_at;
    } else if (trash->size() == 2) {
        const auto how = trashed_how((*trash)[0]);
        auto entry = unescaped((*trash)[1]);
        if (!how || !entry)
            return std::nullopt;
        file.trashed = true;
        file.how = *how;
        file.entry = std::move(*entry);
    } else if (!(trash->size() == 1 && trash->front() == "-")) {
        return std::nullopt;
    }
    return completed(std::move(file), std::move(*source), std::move(*target), std::move(*staged),
                     *copied, *id, *source_id, *replaced, std::move(*aside));
}

// Differs from file_of in more than the trash line: source comes before target, there is no
// source-identity line, and identities have two words. The names read here are still full paths.
std::optional<Written> file_1_of(Reader& reader)
{
    Written file;
    auto source = value_of(reader, "source");
    auto target = value_of(reader, "target");
    auto staged = value_of(reader, "staged");
    const auto copied = flag_of(reader, "copied");
    const auto identity = reader.line("identity");
    const auto replaced = replaced_of(reader, true);
    auto aside = value_of(reader, "aside");
    const auto trash = reader.line("trash");
    if (!source || !target || !staged || !copied || !identity || !replaced || !aside || !trash)
        return std::nullopt;
    const auto id = identity_1_of(*identity);
    if (!id)
        return std::nullopt;
    if (trash->size() == 3 || trash->size() == 5) {
        const auto how = trashed_how((*trash)[0]);
        auto trash_file = unescaped((*trash)[1]);
        auto trash_info = unescaped((*trash)[2]);
        if (!how || !trash_file || !trash_info)
            return std::nullopt;
        file.trashed = true;
        file.how = *how;
        file.entry = std::move(*trash_file);
        file.info = std::move(*trash_info);
        if (trash->size() == 5) {
            // For the Recycle Bin, which keeps no path of ours: what was sent to it, and when.
            auto original = unescaped((*trash)[3]);
            const auto sent_at = number<std::uint64_t>((*trash)[4]);
            if (!original || !sent_at)
                return std::nullopt;
            // An empty file path in the five-word form marks the Recycle Bin. The time is read
            // unsigned and then made signed, so one beyond the signed range turns negative, which
            // resolved refuses for such an item.
            file.shell = file.entry.empty();
            file.original = std::move(*original);
            file.sent_at = static_cast<std::int64_t>(*sent_at);
        }
    } else if (!(trash->size() == 1 && trash->front() == "-")) {
        return std::nullopt;
    }
    // Not recorded then: the source of a copy is compared by its node alone.
    return completed(std::move(file), std::move(*source), std::move(*target), std::move(*staged),
                     *copied, *id, *id, *replaced, std::move(*aside));
}

// A bare name in a folder: no separator of either kind, not "." or "..", no NUL.
bool plain_name(std::string_view name, char separator)
{
    // The view is given its length of 2 because a plain literal would end at the NUL. "/" is
    // refused even where the separator is another character.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos &&
           name.find(separator) == std::string_view::npos;
}

// The name of path in folder; nothing when it is not a bare name there.
std::optional<std::string> name_in(const std::string& path, const std::string& folder,
                                   char separator)
{
    // The folder must end in its separator for this to mean "directly inside": with "/dl/", the
    // path "/dl/a.bin" gives "a.bin", while "/dl/sub/a.bin" leaves "sub/a.bin" and is refused.
    if (!path.starts_with(folder))
        return std::nullopt;
    std::string name = path.substr(folder.size());
    if (!plain_name(name, separator))
        return std::nullopt;
    return name;
}

bool full_folder(const std::string& folder, char separator)
{
    if (folder.find('\0') != std::string::npos || folder.empty() || folder.back() != separator)
        return false;
    // With "/" a full folder starts at the root. Otherwise it starts with a drive, as "C:\" does,
    // or with two separators, as a network share does; "C:dl\" has no separator after the colon
    // and is refused, as it depends on the drive's current folder.
    const bool full = separator == '/'
                          ? folder.front() == '/'
                          : (folder.size() >= 3 && folder[1] == ':' && folder[2] == separator) ||
                                folder.starts_with(std::string(2, separator));
    if (!full)
        return false;
    // No step up or in place that would make it another folder than it reads.
    const std::string up = std::string(1, separator) + ".." + separator;
    const std::string here = std::string(1, separator) + "." + separator;
    return folder.find(up) == std::string::npos && folder.find(here) == std::string::npos;
}

// Folds the ASCII letters alone; other bytes must be equal as they stand.
bool same_ignoring_case(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// Version 1's paths as the names they must be: every file in the folder it belongs in, the
// trash's file and info file in the trash its rule gives.
bool names_of_paths(Written& file, const std::string& download, const std::string& destination,
                    char separator, const TrashFolderOf& trash_of)
{
    // Rewrites file in place, step by step. When it returns false some members may already be
    // names and others still paths, so the caller must drop the file, as parse_record does.
    auto source = name_in(file.source, download, separator);
    auto target = name_in(file.target, destination, separator);
    if (!source || !target)
        return false;
    for (auto* path : {&file.staged, &file.aside}) {
        // Empty means that there is no such file, and name_in would refuse it as a name.
        if (path->empty())
            continue;
        auto name = name_in(*path, destination, separator);
        if (!name)
            return false;
        *path = std::move(*name);
    }
    file.source = std::move(*source);
    file.target = std::move(*target);
    if (file.trashed && !file.shell) {
        // By now target is a bare name, so the destination is put before it again for the
        // question. A Recycle Bin item has no trash path to turn into a name and is left to
        // resolved.
        const auto folder = trash_of(destination + file.target);
        if (!folder || folder->empty())
            return false;
        auto entry = name_in(file.entry, *folder + "/files/", '/');
        // The info path must be the very one that belongs to the entry: "files/x" in the trash
        // goes with "info/x.trashinfo" there. It needs no keeping after this, as resolved builds
        // it again from the entry.
        if (!entry || file.info != *folder + "/info/" + *entry + ".trashinfo")
            return false;
        file.entry = std::move(*entry);
    }
    return true;
}

// The rules of names, one file at a time: what the record may say of a target.
bool names_are_the_installers(const Written& file, bool is_config, char separator)
{
    // Source and target must be bare names before anything is compared or joined to a folder, so
    // that neither can lead out of the folder it is put behind.
    if (!plain_name(file.target, separator) || !plain_name(file.source, separator))
        return false;
    // The config file's kind is told by exact case; a companion may differ in case only.
    if (is_config ? file.source != file.target : !same_ignoring_case(file.source, file.target))
        return false;
    // A name for staged or aside has to be a temporary name made for this very target. That keeps
    // a record from naming some other file of the destination as one the install put there.
    for (const auto* name : {&file.staged, &file.aside})
        if (!name->empty() && !is_temp_name_for(*name, file.target))
            return false;
    if (file.copied && file.staged.empty())
        return false;
    // A file set aside or trashed is the one the target replaced, so its identity must have been
    // recorded. The reverse is allowed: a replaced file that is neither aside nor trashed yet.
    if ((!file.aside.empty() || file.trashed) && !file.replaced)
        return false;
    return true;
}

// Builds the full paths from checked names and the given folders, so a path in the result does not
// come straight from the record's text, save the Recycle Bin's original, which is checked here by
// its last name.
std::optional<RecordedFile> resolved(const Written& file, const std::string& download,
                                     const std::string& destination, char separator,
                                     const TrashFolderOf& trash_of)
{
    RecordedFile out;
    out.source = download + file.source;
    out.target = destination + file.target;
    out.staged = file.staged.empty() ? "" : destination + file.staged;
    out.aside = file.aside.empty() ? "" : destination + file.aside;
    out.copied = file.copied;
    out.identity = file.identity;
    out.source_identity = file.source_identity;
    out.replaced = file.replaced;
    out.trashed = file.trashed;
    if (!file.trashed)
        return out;
    const auto folder = trash_of(out.target);
    // trash_of answers nothing when the trash is not known, and an empty folder for a trash
    // without a path of its own. A record whose kind of trash does not fit that answer is refused.
    if (!folder || folder->empty() != file.shell)
        return std::nullopt;
    if (file.shell) {
        // The Recycle Bin's item of the target itself, under its own name.
        const auto last = file.original.find_last_of(std::string("/") + separator);
        // The name after the last separator of either kind must be the target's: the original
        // "C:\Games\DISC.BIN" fits the target "Disc.bin", as case is ignored. A time of zero or
        // less is refused.
        if (file.sent_at <= 0 || last == std::string::npos ||
            file.original.find('\0') != std::string::npos ||
            !same_ignoring_case(std::string_view(file.original).substr(last + 1), file.target))
            return std::nullopt;
        // The file and info paths stay empty, and record_text knows a Recycle Bin item by that
        // empty file when it writes the record again.
        out.trash = TrashEntry{Trashed::moved, {}, {}};
        out.trash.original = file.original;
        out.trash.sent_at = file.sent_at;
        return out;
    }
    if (!plain_name(file.entry, '/') || !is_trash_entry_for(file.entry, file.target))
        return std::nullopt;
    out.trash = TrashEntry{file.how, *folder + "/files/" + file.entry,
                           *folder + "/info/" + file.entry + ".trashinfo"};
    return out;
}

// Without a separator rfind gives npos, and adding 1 wraps it to 0, so the path comes back whole.
std::string name_of(const std::string& path, char separator)
{
    return path.substr(path.rfind(separator) + 1);
}

}  // namespace

// Identities read from a version 1 record have 0 for size and time; comparing those as a whole
// would make the recorded file look like another one. Other records need node, size and time to
// agree.
bool same_file(const Record& record, const FileIdentity& found, const FileIdentity& recorded)
{
    return record.nodes_only ? found.node == recorded.node : found == recorded;
}

std::string record_text(const Record& record)
{
    // Folders end in their separator, so the download folder's last character tells which one the
    // paths use. An empty folder has no last character to ask for, hence the fallback.
    const char separator = record.download.empty() ? '/' : record.download.back();
    std::string text = std::string(heading) + "\n";
    text += "download " + escaped(record.download) + "\n";
    for (const auto& file : record.files) {
        text += "file\n";
        text += "target " + escaped(name_of(file.target, separator)) + "\n";
        text += "source " + escaped(name_of(file.source, separator)) + "\n";
        text +=
            "staged " + escaped(file.staged.empty() ? "" : name_of(file.staged, separator)) + "\n";
        text += std::string("copied ") + (file.copied ? "1" : "0") + "\n";
        text += "identity " + identity_text(file.identity) + "\n";
        text += "source-identity " + identity_text(file.source_identity) + "\n";
        text += "replaced " + (file.replaced ? identity_text(*file.replaced) : "-") + "\n";
        text += "aside " + escaped(file.aside.empty() ? "" : name_of(file.aside, separator)) + "\n";
        // The shell form must be tried first: such an entry has no file path, and the other branch
        // would write an empty name for it.
        if (file.trashed && file.trash.file.empty())
            text += "trash shell " + escaped(file.trash.original) + " " +
                    std::to_string(file.trash.sent_at) + "\n";
        else if (file.trashed)
            text += std::string("trash ") + trashed_text(file.trash.how) + " " +
                    escaped(name_of(file.trash.file, '/')) + "\n";
        else
            text += "trash -\n";
    }
    // parse_record demands this as the very last line, so a record cut off between two files is
    // refused rather than taken for a shorter one.
    return text + "end\n";
}

// All or nothing: one line or name out of place gives no record. The lines are read first and the
// rules applied after, because the config file, which decides what companions are allowed, comes
// last.
std::optional<Record> parse_record(std::string_view text, const std::string& destination,
                                   char separator, const TrashFolderOf& trash_of)
{
    // The line end is part of the comparison, so a heading "cfq install record 10" is not taken
    // for version 1.
    const bool version_1 = text.starts_with(std::string(heading_1) + "\n");
    if (!version_1 && !text.starts_with(std::string(heading) + "\n"))
        return std::nullopt;
    // The heading was compared above; it is read once more just to move the reader past it.
    Reader reader(text);
    (void)reader.line("cfq");
    auto download = value_of(reader, "download");
    if (!download || !full_folder(*download, separator))
        return std::nullopt;
    std::vector<Written> files;
    for (;;) {
        // Looks for the end on a copy, so that a line which is not "end" is still there for the
        // real reader, which then needs "file". An "end" with text after it does not count.
        Reader ahead = reader;
        if (ahead.line("end") && ahead.at_end())
            break;
        if (!reader.line("file"))
            return std::nullopt;
        auto file = version_1 ? file_1_of(reader) : file_of(reader);
        if (!file ||
            (version_1 && !names_of_paths(*file, *download, destination, separator, trash_of)))
            return std::nullopt;
        files.push_back(std::move(*file));
    }
    // The config file goes into place last; before it, its companions, each once.
    if (files.empty() || !is_config_name(files.back().target))
        return std::nullopt;
    const auto companions = companion_files(files.back().target);
    // With three companions, for example, at most four files pass. The rules below imply the same
    // limit, but checking it here spares an overlong list the search through earlier files.
    if (files.size() > companions.size() + 1)
        return std::nullopt;
    Record record{*download, {}, version_1};
    for (std::size_t i = 0; i < files.size(); ++i) {
        const bool is_config = i + 1 == files.size();
        const auto& target = files[i].target;
        // A companion's target must be spelled exactly as companion_files gives it; a difference
        // in case is accepted in its source alone. Just the files before this one are searched for
        // a repeat, which finds each pair once.
        if (!is_config &&
            (std::ranges::find(companions, target) == companions.end() ||
             std::any_of(files.begin(), files.begin() + i,
                         [&](const Written& earlier) { return earlier.target == target; })))
            return std::nullopt;
        if (!names_are_the_installers(files[i], is_config, separator))
            return std::nullopt;
        auto file = resolved(files[i], *download, destination, separator, trash_of);
        if (!file)
            return std::nullopt;
        record.files.push_back(std::move(*file));
    }
    return record;
}

// Writes a new file beside the record and renames it over the old one, so a run that stops midway
// leaves the earlier record whole under its name.
Status write_record(FileSystem& fs, const std::string& folder, const Record& record)
{
    const std::string path = folder + std::string(record_name);
    const std::string text = record_text(record);
    // Made private, so that no one else may write it: the next install honours no other.
    static constexpr char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // Seeded once: making a random device costs more than the rest of the name.
    static std::mt19937 random{std::random_device{}()};
    // A name already taken leads to another try, up to eight. After that, or where create_new is
    // unsupported, replace_file below does the work; any other error ends it here.
    for (int tries = 0; tries < 8; ++tries) {
        // The "r" is the first of the temp_unique_length characters after the stem, so the loop
        // starts at 1: a length of 6 would mean "r" and five random ones.
        std::string temp = folder + temp_name_stem(record_name) + 'r';
        for (std::size_t i = 1; i < temp_unique_length; ++i)
            temp += alphabet[random() % 36];
        auto made = fs.create_new(temp);
        if (!made && made.error().kind == ErrorKind::exists)
            continue;
        if (!made && made.error().kind == ErrorKind::unsupported)
            break;
        if (!made)
            return made.error();
        // Flushed before the rename, so that the record's name is not given to bytes that may
        // still be lost. The file is closed even after a failed write, but the close's error is
        // reported only when nothing failed earlier.
        auto written = (*made)->write(text);
        if (written)
            written = (*made)->flush();
        const auto closed = (*made)->close();
        if (written && !closed)
            written = closed;
        if (written)
            written = fs.rename_replace(temp, path);
        // Covers a failed write, flush, close or rename: the temporary file goes, and the first
        // error is what the caller gets.
        if (!written)
            (void)fs.remove_file(temp);
        return written;
    }
    return replace_file(
        fs, path, path, [&](File& file) { return file.write(text); }, nullptr, Shown::hidden);
}

namespace {

// On failure it returns nothing and fills error; otherwise error is left alone. An empty file
// gives an empty text, not a failure.
std::optional<std::string> read_small(FileSystem& fs, const std::string& path, Error& error)
{
    auto file = fs.open_read(path);
    if (!file) {
        error = file.error();
        return std::nullopt;
    }
    std::string text;
    std::string buffer(4096, '\0');
    for (;;) {
        auto got = (*file)->read(buffer.data(), buffer.size());
        if (!got) {
            error = got.error();
            (void)(*file)->close();
            return std::nullopt;
        }
        if (*got == 0)
            break;
        text.append(buffer, 0, *got);
        // Beyond 1 MiB reading stops without an error. The check follows the append, so up to
        // 1,048,576 + 4,096 = 1,052,672 bytes can come back, and parse_record judges what was
        // read.
        if (text.size() > 1024 * 1024)
            break;
    }
    // Read whole; a failing close of a file opened for reading loses nothing.
    (void)(*file)->close();
    return text;
}

}  // namespace

// Decides by owner and rights first, then by the text, then by the folders. The caller may act on
// the record for the state found alone; other_account can carry one too, but just to tell the user
// what it names.
FoundRecord read_record(FileSystem& fs, const std::string& folder)
{
    const std::string path = folder + std::string(record_name);
    FoundRecord found;
    auto owner = fs.owner(path);
    if (!owner && owner.error().kind == ErrorKind::not_found)
        return found;
    // Unsupported means that owners cannot be told here: the owner checks are then skipped, and
    // the record is judged by its identity and text.
    if (!owner && owner.error().kind != ErrorKind::unsupported) {
        found.state = RecordState::unreadable;
        found.error = owner.error();
        return found;
    }
    bool another_account = false;
    if (owner) {
        // Checked before reading: where others may write, the owner says nothing of who wrote the
        // text.
        if (!owner->regular || owner->others_may_write) {
            found.state = RecordState::foreign;
            return found;
        }
        const auto me = fs.running_user();
        // When the running user cannot be told, the record is treated as this account's own.
        another_account = me && owner->user != *me;
        // Root finishes what the folder's owner left, and a stopped run of root's own.
        if (another_account && *me == 0) {
            // For root, a record of user 1000 in a folder of user 1000 counts as its own, while
            // one of user 1001 there remains another account's. So does one in a folder whose
            // owner cannot be told.
            const auto folder_owner = fs.owner(folder);
            another_account = !folder_owner || folder_owner->user != owner->user;
        }
    }
    // Taken before the reading so that it can be compared with the identity afterwards. A record
    // gone since the owner was asked counts as none.
    const auto before = fs.file_identity(path);
    if (!before && before.error().kind == ErrorKind::not_found)
        return found;
    Error error;
    const auto text = before ? read_small(fs, path, error) : std::nullopt;
    if (!text) {
        if (!before && before.error().kind == ErrorKind::not_regular) {
            found.state = RecordState::foreign;
            return found;
        }
        // The installer writes its record for its own user alone: another account's is
        // unreadable here, and still that account's.
        if (another_account) {
            found.state = RecordState::other_account;
            found.owner = owner->name;
            return found;
        }
        found.state = RecordState::unreadable;
        // read_small was not called when the identity failed, so the reason then comes from that
        // step.
        found.error = before ? error : before.error();
        return found;
    }
    // The file read is the one whose owner was looked at.
    const auto after = fs.file_identity(path);
    const auto owner_after = fs.owner(path);
    // A file replaced or rewritten during the reading shows another node, size or time, and its
    // text may be a mixture of two states. The owner is asked again only where the first answer
    // was had.
    if (!after || *after != *before ||
        (owner &&
         (!owner_after || owner_after->user != owner->user || owner_after->others_may_write))) {
        found.state = RecordState::unreadable;
        found.error = Error{"read", path, "it changed while it was read", ErrorKind::failed};
        return found;
    }
    // The trash of a file in this folder, asked of the record itself, which is there: a file
    // the trash has taken no longer is.
    std::optional<std::optional<std::string>> trash;
    auto record = parse_record(
        *text, folder, fs.separator(), [&](const std::string&) -> std::optional<std::string> {
            // The outer optional tells whether the trash was asked for yet, the inner one what it
            // answered. The path handed in is not used: one answer serves every file of the
            // folder, and a record without trashed files need not ask.
            if (!trash) {
                const auto where = fs.trash_folder(path);
                // A failed answer is kept as nothing, and a record that says a file was trashed is
                // then refused.
                trash = where ? std::optional(where->folder) : std::optional<std::string>();
            }
            return *trash;
        });
    if (!record) {
        found.state = RecordState::foreign;
        return found;
    }
    // A record names its own folder as the destination alone.
    const auto own = fs.folder_identity(folder);
    // The folders are compared by identity, so two spellings of one folder are found out. When
    // either cannot be looked at, as with a download folder since removed, the record is not
    // refused for it.
    const auto download = fs.folder_identity(record->download);
    if (own && download && *own == *download) {
        found.state = RecordState::foreign;
        return found;
    }
    found.record = std::move(*record);
    // Left until the record was read and checked, so that recover_earlier can list the files it
    // names in its message.
    if (another_account) {
        found.state = RecordState::other_account;
        found.owner = owner->name;
        return found;
    }
    found.state = RecordState::found;
    return found;
}

}  // namespace cfq
