// Windows paths in the extended-length form, tested as text on every platform.
#include <gtest/gtest.h>

#include "platform/long_path.h"

namespace cfq {
namespace {

TEST(LongPath, DrivePathsAndSharesTakeTheirPrefixesAndNothingElseChanges)
{
    // Extended, device, relative and empty texts come back unchanged; "C:relative" counts as
    // relative because no backslash follows the colon.
    const struct {
        const wchar_t* full;
        const wchar_t* extended;
    } cases[] = {
        {L"C:\\Program Files\\Zorvan\\", L"\\\\?\\C:\\Program Files\\Zorvan\\"},
        {L"c:\\", L"\\\\?\\c:\\"},
        {L"\\\\server\\share\\Zorvan", L"\\\\?\\UNC\\server\\share\\Zorvan"},
        {L"\\\\server\\share", L"\\\\?\\UNC\\server\\share"},
        {L"\\\\?\\C:\\already", L"\\\\?\\C:\\already"},
        {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
        {L"\\\\.\\pipe\\name", L"\\\\.\\pipe\\name"},
        {L"relative\\name", L"relative\\name"},
        {L"C:relative", L"C:relative"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extended_length_path(c.full), c.extended);
}

}  // namespace
}  // namespace cfq
