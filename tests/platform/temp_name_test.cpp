// Names of temporary files: one short length whatever the target's name, and recognisable as
// ours for that target only.
#include "platform/temp_name.h"

#include <gtest/gtest.h>

#include <set>

#include "core/replace_file.h"
#include "support/listing.h"
#include "support/sandbox.h"

namespace cfq {
namespace {

// Checks that a temporary name is a stem derived from the target's name plus a unique part, and
// that it can be matched back to that target. Two tests work on the text alone. The last runs
// replace_file in a sandbox and lists the folder in the middle of the replacement, so it covers
// the name really used on disk.
TEST(TempName, IsShortHiddenAndOfOneLength)
{
    // The 253-byte target nearly fills the usual 255-byte limit, so a longer name built around it
    // would not fit. The last target is not valid UTF-8.
    for (const std::string& target :
         {std::string("x"), std::string("Sample Rally.cf6"), std::string(249, 'n') + ".cfq",
          std::string("R\xc3\xa4llye.cf5"), std::string("\xe4.cfq")}) {
        const std::string stem = temp_name_stem(target);
        EXPECT_EQ(stem.size() + temp_unique_length, temp_name_length) << target;
        EXPECT_EQ(stem.front(), '.') << target;
        EXPECT_TRUE(is_temp_name_for(stem + "a0Z9bq", target)) << target;
    }
    EXPECT_LE(temp_name_length, 32u);
}

TEST(TempName, TellsWhichFileItWasFor)
{
    const std::string stem = temp_name_stem("r.cf6");
    // Exactly six characters must follow the stem: five or seven fail, as does a dot or slash
    // among them. Case counts in the target.
    const struct {
        std::string name;
        std::string target;
        bool ours;
    } cases[] = {
        {stem + "000001", "r.cf6", true},
        {stem + "000001", "r.cf5", false},
        {stem + "000001", "R.cf6", false},
        {stem + "00001", "r.cf6", false},
        {stem + "0000012", "r.cf6", false},
        {stem + "0000.1", "r.cf6", false},
        {stem + "00/001", "r.cf6", false},
        {"r.cf6", "r.cf6", false},
        {"x" + stem.substr(1) + "000001", "r.cf6", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_temp_name_for(c.name, c.target), c.ours) << c.name << " for " << c.target;

    // The set drops duplicates, so seven targets leave seven stems only if no two are equal.
    std::set<std::string> stems;
    for (const char* target : {"r.cf6", "r.cf5", "r.bkg", "r.bk6", "R.cf6", "s.cf6", ""})
        stems.insert(temp_name_stem(target));
    EXPECT_EQ(stems.size(), 7u) << "names this close must not share a digest";
}

TEST(TempName, TheFileWrittenBesideTheTargetIsHiddenAndOursAndTheTargetIsNot)
{
    test::Sandbox box;
    box.write("x.cfq", "old");
    test::Listing during;
    const auto replaced =
        replace_file(native_file_system(), box.path("x.cfq"), box.path("x.cfq"), [&](File& file) {
            // Listed before the new content is written, while the old target and the temporary
            // file are both in the folder.
            during = test::listing_of(box.path());
            return file.write("new");
        });
    ASSERT_TRUE(replaced.ok()) << describe(replaced.error());
    // With the target alone in the listing, the loop below would check nothing and still pass.
    ASSERT_EQ(during.size(), 2u);
    for (const auto& [name, regular_hidden] : during)
        if (name != "x.cfq") {
            EXPECT_TRUE(is_temp_name_for(name, "x.cfq")) << name;
            EXPECT_EQ(regular_hidden, std::make_pair(true, true)) << name;
        }
    EXPECT_EQ(test::listing_of(box.path()), (test::Listing{{"x.cfq", {true, false}}}));
    EXPECT_EQ(box.read("x.cfq"), "new");
}

}  // namespace
}  // namespace cfq
