// The rewrite in place on real files: which bytes change, which stay, and when nothing is
// written at all.
#include "core/config/rewrite.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/faulty_file_system.h"
#include "support/sandbox.h"
#include "support/startup.h"

namespace cfq {
namespace {

using test::Files;
using test::Sandbox;

struct Edit {
    std::optional<std::string> program;
    std::optional<std::string> cartridge;
};

TEST(Rewrite, ChangesOnlyTheEditedItemsInPlace)
{
    const struct {
        std::string before;
        Edit edit;
        std::string after;
    } cases[] = {
        {"A\r\nB\r\nC\r\n", {"P", "Q"}, "P\r\nQ\r\nC\r\n"},
        {"A\r\nB\nC", {std::nullopt, "Q"}, "A\r\nQ\r\nC\r\n"},
        {"A\r\nB\rC", {"P", std::nullopt}, "P\r\nB\r\nC\r\n"},
        {"A\nB", {}, "A\r\nB\r\n"},
        // Both items on line 1: they stay there, and line 2 is kept.
        {"A,B", {"P", "Q"}, "P,Q\r\n"},
        {"C:\\Z\\run.exe,C:\\Carts\\a.bin\r\nSpeed=3\r\n",
         {},
         "C:\\Z\\run.exe,C:\\Carts\\a.bin\r\nSpeed=3\r\n"},
        {"C:\\Z\\run.exe,C:\\Carts\\a.bin\r\nSpeed=3\r\n",
         {"D:\\run.exe", std::nullopt},
         "D:\\run.exe,C:\\Carts\\a.bin\r\nSpeed=3\r\n"},
        {"A,B,third,fourth\nrest", {"P", "Q"}, "P,Q,third,fourth\r\nrest\r\n"},
        // Text skipped after a closing quote goes with the item it follows.
        {"\"C:\\a\" x,B\r\n", {"D:\\b", std::nullopt}, "D:\\b,B\r\n"},
        {"\"C:\\a\" x,B\r\n", {std::nullopt, "Q"}, "\"C:\\a\" x,Q\r\n"},
        // Spaces before an item, and the other item's quotes, are kept.
        {"  A  ,  \"B, b\"  \r\n", {"P", std::nullopt}, "  P,  \"B, b\"  \r\n"},
        {"A\r\nB\r\n",
         {"C:\\My, Games\\run.exe", " lead"},
         "\"C:\\My, Games\\run.exe\"\r\n\" lead\"\r\n"},
        {"A\r\nB\r\n", {"", "Q"}, "\r\nQ\r\n"},
        {"\r\n\r\n", {"P", "Q"}, "P\r\nQ\r\n"},
        {"A\r\nB\r\n", {"caf\xe9", "\xff\xfe"}, "caf\xe9\r\n\xff\xfe\r\n"},
        // A byte-order mark stays at the start.
        {"\xEF\xBB\xBF\"A, a\"\r\nB\r\n", {"P", std::nullopt}, "\xEF\xBB\xBFP\r\nB\r\n"},
        // An item that ends the file gains the line end the file lacked.
        {"A\r\nB", {std::nullopt, "Q"}, "A\r\nQ\r\n"},
    };
    Sandbox box;
    for (const auto& c : cases) {
        box.write("x.cfq", c.before);
        const auto head = test::head_of(box.path("x.cfq"));
        const auto rewritten = rewrite_config(native_file_system(), box.path("x.cfq"), head,
                                              c.edit.program, c.edit.cartridge);
        EXPECT_TRUE(rewritten.ok()) << c.before << ": " << describe(rewritten.error());
        EXPECT_EQ(box.snapshot(), (Files{{"x.cfq", c.after}})) << c.before;
    }
}

// Every line end made CR LF, and one added to a last line without one: the whole file at once.
std::string made_crlf(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            out += "\r\n";
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    if (!out.empty() && !out.ends_with("\r\n"))
        out += "\r\n";
    return out;
}

// The rewrite reads 64 KiB at a time: line ends at either side of a cut, and a head longer than
// one read, come out as from a file read whole.
TEST(Rewrite, WritesTheSameWhereverTheReadsCutTheFile)
{
    constexpr std::size_t read = 64 * 1024;
    const std::string head = "A\r\nB\r\n";
    // Items are at most 32767 bytes; the spaces before an item and the text after its closing
    // quote belong to the head too.
    const std::string spaces(1000, ' ');
    const std::string long_head = spaces + "\"" + std::string(32000, 'a') + "\"" +
                                  std::string(32000, 'x') + "\r\n" + spaces + "B\r\n";
    const struct {
        std::string head;
        std::size_t at;      // where around starts
        std::string around;  // the bytes at the cut
    } cases[] = {
        {head, read - 1, "\r\n"},                                // a CR LF cut in two
        {head, read - 1, "\rx"},                                 // a lone CR ends a read
        {head, read - 1, "\r\r\n"},        {head, read, "\nx"},  // a lone LF starts one
        {head, read - 1, "x\n\n"},         {head, read - 2, "\r\n\r\n"}, {head, read, "\r\nx"},
        {head, 2 * read - 1, "\r\n"},      {head, 2 * read - 1, "\n\r"}, {head, 2 * read, "\n"},
        {long_head, 2 * read - 1, "\r\n"}, {long_head, 2 * read, "\nx"},
    };
    Sandbox box;
    for (const auto& c : cases) {
        std::string text = c.head;
        while (text.size() + 30 < c.at)
            text += "Setting=some value\r\n";
        text.resize(c.at, 'y');
        text += c.around;
        while (text.size() < 3 * read + 100)
            text += "Setting=some value\r\n";
        box.write("x.cfq", text);
        const auto read_head = test::head_of(box.path("x.cfq"));
        const auto rewritten =
            rewrite_config(native_file_system(), box.path("x.cfq"), read_head, "P", "Q");
        ASSERT_TRUE(rewritten.ok()) << c.at << ": " << describe(rewritten.error());
        ASSERT_EQ(read_head.bytes.size() > read, c.head == long_head) << "the head is not as meant";
        // The new head as the rewrite of the head alone, shorter than a read, gives it.
        box.write("head.cfq", c.head);
        ASSERT_TRUE(rewrite_config(native_file_system(), box.path("head.cfq"),
                                   test::head_of(box.path("head.cfq")), "P", "Q")
                        .ok());
        const std::string expected =
            box.snapshot().at("head.cfq") + made_crlf(text.substr(c.head.size()));
        EXPECT_TRUE(box.snapshot().at("x.cfq") == expected)
            << "the cut at " << c.at << " of a head of " << c.head.size() << " bytes";
    }
}

TEST(Rewrite, WritesNothingWhenTheItemsAreNoLongerWhereTheyWere)
{
    const struct {
        const char* at_startup;
        const char* now;
    } cases[] = {
        {"A\r\nB\r\nC\r\n", "X\r\nB\r\nC\r\n"},
        {"A\r\nB\r\nC\r\n", "AA\r\nB\r\nC\r\n"},
        {"A\r\nB\r\nC\r\n", "A\r\nB"},
        {"A\r\nB\r\nC\r\n", ""},
        {"A,B\r\n", "A\r\nB\r\n"},
    };
    Sandbox box;
    for (const auto& c : cases) {
        box.write("x.cfq", c.at_startup);
        const auto head = test::head_of(box.path("x.cfq"));
        box.write("x.cfq", c.now);
        const auto rewritten =
            rewrite_config(native_file_system(), box.path("x.cfq"), head, "P", "Q");
        ASSERT_FALSE(rewritten.ok()) << c.now;
        EXPECT_NE(describe(rewritten.error()).find("changed since"), std::string::npos);
        EXPECT_EQ(box.snapshot(), (Files{{"x.cfq", c.now}})) << c.now;
    }
    // What follows the two items may change: only their place is checked.
    box.write("x.cfq", "A\r\nB\r\nC\r\n");
    const auto head = test::head_of(box.path("x.cfq"));
    box.write("x.cfq", "A\r\nB\r\nother\r\n");
    EXPECT_TRUE(rewrite_config(native_file_system(), box.path("x.cfq"), head, "P", {}).ok());
    EXPECT_EQ(box.read("x.cfq"), "P\r\nB\r\nother\r\n");
}

TEST(Rewrite, WritesNothingThatWouldNotReadBackAsTheItems)
{
    // The window refuses such texts first; the rewrite's own check is the last line of defence.
    const struct {
        Edit edit;
    } cases[] = {
        {{"line\r\nbreak", std::nullopt}},
        {{std::nullopt, "two\nlines"}},
        {{"\"quoted", std::nullopt}},
        {{"a\"b,c", std::nullopt}},
        {{std::nullopt, " \"x"}},
        // The file would then begin like UTF-16, which start-up refuses.
        {{"\xFF\xFE"
          "C:\\a",
          std::nullopt}},
        {{"\xFE\xFF", std::nullopt}},
    };
    Sandbox box;
    for (const auto& c : cases) {
        box.write("x.cfq", "A\r\nB\r\nC\r\n");
        const auto head = test::head_of(box.path("x.cfq"));
        const auto rewritten = rewrite_config(native_file_system(), box.path("x.cfq"), head,
                                              c.edit.program, c.edit.cartridge);
        ASSERT_FALSE(rewritten.ok());
        EXPECT_NE(describe(rewritten.error()).find("would not read back"), std::string::npos);
        EXPECT_EQ(box.snapshot(), (Files{{"x.cfq", "A\r\nB\r\nC\r\n"}}));
    }
}

TEST(Rewrite, EachFailingCallLeavesTheOldFileWhole)
{
    Sandbox box;
    const std::string before = "A\r\nB\r\n" + std::string(300 * 1024, 'x');
    for (std::size_t call = 1;; ++call) {
        box.write("x.cfq", before);
        const auto head = test::head_of(box.path("x.cfq"));
        test::FaultyFileSystem fs(native_file_system());
        fs.fail_at(call);
        const auto rewritten = rewrite_config(fs, box.path("x.cfq"), head, "P", "Q");
        if (!fs.fault_injected()) {
            EXPECT_TRUE(rewritten.ok());
            EXPECT_EQ(box.snapshot(), (Files{{"x.cfq", "P\r\nQ\r\n" + before.substr(6) + "\r\n"}}));
            EXPECT_GT(call, 6u);
            break;
        }
        // The temporary file's hidden attribute is the installer's own: where it cannot be
        // taken away, the new file takes its place all the same.
        if (fs.faulted_operation() == "unhide") {
            EXPECT_TRUE(rewritten.ok()) << "call " << call;
            EXPECT_EQ(box.snapshot(), (Files{{"x.cfq", "P\r\nQ\r\n" + before.substr(6) + "\r\n"}}));
            continue;
        }
        EXPECT_FALSE(rewritten.ok()) << "call " << call;
        EXPECT_EQ(box.snapshot(), (Files{{"x.cfq", before}})) << "call " << call;
    }
}

}  // namespace
}  // namespace cfq
