// The record's text: one field a line, each value escaped, so that a name with a line end or a
// space in it reads back as it was.
#include "core/install/install_record.h"

#include <charconv>

#include "core/replace_file.h"

namespace cfq {
namespace {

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

std::optional<Trashed> trashed_how(std::string_view text)
{
    for (const Trashed how : {Trashed::linked, Trashed::moved, Trashed::copied})
        if (text == trashed_text(how))
            return how;
    return std::nullopt;
}

constexpr std::string_view heading = "cfq install record 1";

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

std::string identity_text(const FileIdentity& id)
{
    return std::to_string(id.node) + " " + std::to_string(id.size) + " " +
           std::to_string(id.modified);
}

// The record's lines, each split at its spaces.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    // The next line's words, which must begin with key.
    std::optional<std::vector<std::string_view>> line(std::string_view key)
    {
        if (at_ >= text_.size())
            return std::nullopt;
        const auto end = text_.find('\n', at_);
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view whole = text_.substr(at_, end - at_);
        at_ = end + 1;
        std::vector<std::string_view> words;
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

std::optional<std::uint64_t> number(std::string_view word)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size())
        return std::nullopt;
    return value;
}

std::optional<FileIdentity> identity_of(const std::vector<std::string_view>& words)
{
    if (words.size() != 3)
        return std::nullopt;
    const auto node = number(words[0]);
    const auto size = number(words[1]);
    std::int64_t modified = 0;
    const auto [end, error] =
        std::from_chars(words[2].data(), words[2].data() + words[2].size(), modified);
    if (!node || !size || error != std::errc() || end != words[2].data() + words[2].size())
        return std::nullopt;
    return FileIdentity{*node, *size, modified};
}

std::optional<std::string> value_of(Reader& reader, std::string_view key)
{
    const auto words = reader.line(key);
    if (!words || words->size() != 1)
        return std::nullopt;
    return unescaped(words->front());
}

std::optional<RecordedFile> file_of(Reader& reader)
{
    RecordedFile file;
    auto source = value_of(reader, "source");
    auto target = value_of(reader, "target");
    auto staged = value_of(reader, "staged");
    const auto copied = reader.line("copied");
    const auto identity = reader.line("identity");
    const auto replaced = reader.line("replaced");
    auto aside = value_of(reader, "aside");
    const auto trash = reader.line("trash");
    if (!source || !target || !staged || !copied || copied->size() != 1 || !identity || !replaced ||
        !aside || !trash)
        return std::nullopt;
    const auto id = identity_of(*identity);
    if (!id)
        return std::nullopt;
    if (trash->size() == 5) {
        const auto trash_file = unescaped((*trash)[1]);
        const auto trash_info = unescaped((*trash)[2]);
        // For the Recycle Bin, which keeps no path of ours: what was sent to it, and when.
        const auto original = unescaped((*trash)[3]);
        const auto sent_at = number((*trash)[4]);
        if (!trash_file || !trash_info || !original || !sent_at)
            return std::nullopt;
        file.trashed = true;
        const auto how = trashed_how((*trash)[0]);
        if (!how)
            return std::nullopt;
        file.trash = {*how, *trash_file, *trash_info};
        file.trash.original = *original;
        file.trash.sent_at = static_cast<std::int64_t>(*sent_at);
    } else if (!(trash->size() == 1 && trash->front() == "-")) {
        return std::nullopt;
    }
    if (!(replaced->size() == 1 && replaced->front() == "-")) {
        file.replaced = identity_of(*replaced);
        if (!file.replaced)
            return std::nullopt;
    }
    file.source = std::move(*source);
    file.target = std::move(*target);
    file.staged = std::move(*staged);
    file.copied = copied->front() == "1";
    file.identity = *id;
    file.aside = std::move(*aside);
    return file;
}

}  // namespace

std::string record_text(const Record& record)
{
    std::string text = std::string(heading) + "\n";
    text += "download " + escaped(record.download) + "\n";
    for (const auto& file : record.files) {
        text += "file\n";
        text += "source " + escaped(file.source) + "\n";
        text += "target " + escaped(file.target) + "\n";
        text += "staged " + escaped(file.staged) + "\n";
        text += std::string("copied ") + (file.copied ? "1" : "0") + "\n";
        text += "identity " + identity_text(file.identity) + "\n";
        text += "replaced " + (file.replaced ? identity_text(*file.replaced) : "-") + "\n";
        text += "aside " + escaped(file.aside) + "\n";
        if (file.trashed)
            text += std::string("trash ") + trashed_text(file.trash.how) + " " +
                    escaped(file.trash.file) + " " + escaped(file.trash.info) + " " +
                    escaped(file.trash.original) + " " +
                    std::to_string(static_cast<std::uint64_t>(file.trash.sent_at)) + "\n";
        else
            text += "trash -\n";
    }
    return text + "end\n";
}

std::optional<Record> parse_record(std::string_view text)
{
    Reader reader(text);
    if (!reader.line(heading.substr(0, heading.find(' '))))
        return std::nullopt;
    if (!text.starts_with(std::string(heading) + "\n"))
        return std::nullopt;
    Record record;
    auto download = value_of(reader, "download");
    if (!download)
        return std::nullopt;
    record.download = std::move(*download);
    for (;;) {
        Reader ahead = reader;
        if (ahead.line("end") && ahead.at_end())
            return record;
        if (!reader.line("file"))
            return std::nullopt;
        auto file = file_of(reader);
        if (!file)
            return std::nullopt;
        record.files.push_back(std::move(*file));
    }
}

Status write_record(FileSystem& fs, const std::string& folder, const Record& record)
{
    const std::string path = folder + std::string(record_name);
    return replace_file(fs, path, path,
                        [&](File& file) { return file.write(record_text(record)); });
}

Result<std::optional<Record>> read_record(FileSystem& fs, const std::string& folder)
{
    const std::string path = folder + std::string(record_name);
    auto file = fs.open_read(path);
    if (!file) {
        if (file.error().kind == ErrorKind::not_found)
            return std::optional<Record>();
        return file.error();
    }
    std::string text;
    std::string buffer(4096, '\0');
    for (;;) {
        auto got = (*file)->read(buffer.data(), buffer.size());
        if (!got)
            return got.error();
        if (*got == 0)
            break;
        text.append(buffer, 0, *got);
        if (text.size() > 1024 * 1024)
            break;
    }
    // Read whole; a failing close of a file opened for reading loses nothing.
    (void)(*file)->close();
    auto record = parse_record(text);
    if (!record)
        return Error{"read", path, "it is not a whole install record", ErrorKind::failed};
    return std::optional<Record>(std::move(*record));
}

}  // namespace cfq
