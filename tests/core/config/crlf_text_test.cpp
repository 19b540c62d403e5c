// The CR LF conversion: its cases, and the same output as a plain byte-search converter over
// random texts cut into random pieces.
#include "core/config/crlf_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace cfq {
namespace {

std::string crlf(const std::vector<std::string>& pieces)
{
    CrLfText out;
    for (const auto& piece : pieces)
        out.add(piece);
    out.finish();
    return std::string(out.text());
}

TEST(CrLfText, MakesEveryLineEndCrLfWhereverThePiecesAreCut)
{
    const struct {
        std::string bytes;
        std::string written;
    } cases[] = {
        {"", ""},
        {"A", "A\r\n"},
        {"A\r\n", "A\r\n"},
        {"A\r\nB", "A\r\nB\r\n"},
        {"A\r\n\r\n", "A\r\n\r\n"},
        {"\r\n", "\r\n"},
        {"A\nB\rC\r\nD\n\rE", "A\r\nB\r\nC\r\nD\r\n\r\nE\r\n"},
        {"A\r", "A\r\n"},
        {"\n\n\r\r", "\r\n\r\n\r\n\r\n"},
        {"A,B, C ", "A,B, C \r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crlf({c.bytes}), c.written) << c.bytes;
        // Cut at every place, so that a CR LF falls across two pieces too.
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut)
            EXPECT_EQ(crlf({c.bytes.substr(0, cut), "", c.bytes.substr(cut)}), c.written)
                << c.bytes << " cut at " << cut;
    }
}

TEST(CrLfText, FindsLineEndsAtEveryPlaceInLongLines)
{
    // Lines of every length up to past two words of eight bytes, each with each kind of end.
    std::string bytes;
    std::string written;
    for (std::size_t length = 0; length <= 20; ++length)
        for (const char* end : {"\n", "\r\n", "\r"}) {
            bytes += std::string(length, 'x') + end;
            written += std::string(length, 'x') + "\r\n";
        }
    EXPECT_EQ(crlf({bytes}), written);
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut)
        EXPECT_EQ(crlf({bytes.substr(0, cut), bytes.substr(cut)}), written) << "cut at " << cut;
}

// The converter as it was written with two single-byte searches, kept as the reference the
// block converter must match byte for byte.
class ReferenceCrLf {
  public:
    void add(std::string_view bytes)
    {
        std::size_t i = 0;
        if (after_cr_ && !bytes.empty()) {
            if (bytes.front() == '\n')
                i = 1;
            after_cr_ = false;
        }
        if (i == bytes.size())
            return;
        const auto next = [&bytes](char c, std::size_t from) {
            const std::size_t found = bytes.find(c, from);
            return found == std::string_view::npos ? bytes.size() : found;
        };
        std::size_t cr = next('\r', i);
        std::size_t lf = next('\n', i);
        std::size_t piece = i;
        while (i < bytes.size()) {
            if (cr < i)
                cr = next('\r', i);
            if (lf < i)
                lf = next('\n', i);
            const std::size_t stop = std::min(cr, lf);
            if (stop == bytes.size())
                break;
            if (stop == cr && stop + 1 < bytes.size() && bytes[stop + 1] == '\n') {
                i = stop + 2;
                continue;
            }
            text_.append(bytes.substr(piece, stop - piece));
            text_ += "\r\n";
            after_cr_ = stop == cr && stop + 1 == bytes.size();
            i = piece = stop + 1;
        }
        text_.append(bytes.substr(piece));
        line_open_ = bytes.back() != '\n' && bytes.back() != '\r';
    }
    void finish()
    {
        if (line_open_)
            text_ += "\r\n";
        line_open_ = false;
    }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
    bool after_cr_ = false;
    bool line_open_ = false;
};

// A random text built from the parts that matter to line ends: plain and 8-bit bytes, CR, LF,
// CR LF, runs of them, long lines and a byte-order mark at the start.
std::string random_text(std::mt19937& random)
{
    std::string text;
    if (random() % 4 == 0)
        text = "\xEF\xBB\xBF";
    const std::size_t parts = random() % 60;
    for (std::size_t k = 0; k < parts; ++k) {
        switch (random() % 9) {
        case 0:
            text += '\r';
            break;
        case 1:
            text += '\n';
            break;
        case 2:
            text += "\r\n";
            break;
        case 3:
            text += std::string(1 + random() % 5, "\r\n"[random() % 2]);
            break;
        case 4:
            text += "\n\r";
            break;
        case 5:
            text += static_cast<char>(0x80 + random() % 128);
            break;
        case 6:
            text += std::string(random() % 300, static_cast<char>('a' + random() % 26));
            break;
        default:
            text += std::string(1 + random() % 70, 'x');
            break;
        }
    }
    return text;
}

// The text cut at random places, empty pieces among them.
std::vector<std::string> random_pieces(const std::string& text, std::mt19937& random)
{
    std::vector<std::size_t> cuts{0, text.size()};
    const std::size_t count = random() % 8;
    for (std::size_t k = 0; k < count; ++k)
        cuts.push_back(text.empty() ? 0 : random() % (text.size() + 1));
    std::sort(cuts.begin(), cuts.end());
    std::vector<std::string> pieces;
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k)
        pieces.push_back(text.substr(cuts[k], cuts[k + 1] - cuts[k]));
    return pieces;
}

std::string shown(const std::string& bytes)
{
    std::string text;
    for (const unsigned char c : bytes)
        text += c == '\r'   ? std::string("\\r")
                : c == '\n' ? std::string("\\n")
                : c < 0x80  ? std::string(1, static_cast<char>(c))
                            : "\\x" + std::to_string(c);
    return text;
}

TEST(CrLfText, WritesWhatThePlainConverterWritesForRandomTextsAndCuts)
{
    std::mt19937 random(20270102);
    for (int round = 0; round < 20000; ++round) {
        const std::string text = random_text(random);
        const auto pieces = random_pieces(text, random);
        ReferenceCrLf reference;
        CrLfText out;
        // Also as the rewrite adds them: a piece that needs no change passes as it is.
        CrLfText passing;
        std::string passed;
        for (const auto& piece : pieces) {
            reference.add(piece);
            out.add(piece);
            const std::string_view whole(piece);
            if (const auto part = passing.pass(whole)) {
                passed += passing.text();
                passing.clear();
                passed += *part;
            } else {
                passing.add(whole);
            }
        }
        reference.finish();
        out.finish();
        passing.finish();
        passed += passing.text();
        ASSERT_EQ(std::string(out.text()), reference.text())
            << "text " << shown(text) << " in " << pieces.size() << " pieces";
        ASSERT_EQ(passed, reference.text())
            << "passed: text " << shown(text) << " in " << pieces.size() << " pieces";
    }
}

TEST(CrLfText, PassesOnlyWhatNeedsNoChange)
{
    const std::string line = std::string(100, 'x') + "\r\n";
    const std::optional<std::string> none;
    const struct {
        std::string before;  // added first
        std::string piece;
        std::optional<std::string> passed;
    } cases[] = {
        {"", line + line, line + line},
        {"", "abc", "abc"},
        {"", "", none},
        {"", line + "x\ny" + line, none},
        {"", line + "x\ry" + line, none},
        {"", "\n" + line, none},
        {"", line + "x\r", line + "x\r"},  // its LF owed to the next piece
        {"", line + "x\r\r", none},        // a lone CR before the last
        {"A\r", "\n" + line, line},        // the LF of a CR LF cut in two, already written
        {"A\r", "\n\r" + line, none},      // then a lone CR
        {"A\r", "\n", none},               // nothing left
        {"A\r", "B" + line, "B" + line},
        {"A\r\n", "\n", none},
        {"A\r\n", "\n" + line, none},
    };
    for (const auto& c : cases) {
        CrLfText out;
        out.add(c.before);
        const std::string before(out.text());
        const auto part = out.pass(c.piece);
        EXPECT_EQ(part ? std::optional<std::string>(*part) : none, c.passed)
            << shown(c.before) << " then " << shown(c.piece);
        EXPECT_EQ(std::string(out.text()), before) << "a piece passed or refused changed the text";
    }
    // After a piece that passed with a CR at its end, only an LF may come first.
    const struct {
        std::string next;
        std::optional<std::string> passed;
    } after_cr[] = {
        {"\n" + line, "\n" + line}, {"\nx", "\nx"}, {"x" + line, none},
        {"\r" + line, none},        {"\n\n", none},
    };
    for (const auto& c : after_cr) {
        CrLfText out;
        ASSERT_TRUE(out.pass(line + "x\r"));
        const auto part = out.pass(c.next);
        EXPECT_EQ(part ? std::optional<std::string>(*part) : none, c.passed) << shown(c.next);
        EXPECT_TRUE(out.text().empty());
    }
}

TEST(CrLfText, KeepsItsTextAcrossClearsAndLargePieces)
{
    // A piece of several blocks of lone line ends, cleared between pieces as the rewrite does.
    std::string piece;
    for (int k = 0; k < 5000; ++k)
        piece += std::string(static_cast<std::size_t>(k % 90), 'y') + (k % 3 ? "\n" : "\r");
    ReferenceCrLf reference;
    reference.add(piece);
    reference.add(piece);
    reference.finish();
    CrLfText out;
    std::string written;
    for (int k = 0; k < 2; ++k) {
        out.add(piece);
        written += out.text();
        out.clear();
    }
    out.finish();
    written += out.text();
    EXPECT_EQ(written, reference.text());
}

}  // namespace
}  // namespace cfq
