// The program entry: previews the config file of the current folder.
#include <cstdio>
#include <variant>

#include "core/startup.h"

int main()
{
    const auto result = cfq::start_up(cfq::native_file_system());
    if (const auto* failure = std::get_if<cfq::StartupFailure>(&result)) {
        std::fprintf(stderr, "CFQ Installer: %s\n", failure->description.c_str());
        return 1;
    }
    const auto& preview = std::get<cfq::ConfigPreview>(result);
    std::printf("%s\n%s\n%s\n", preview.file_name.c_str(), preview.program_location.c_str(),
                preview.cartridge_location.c_str());
    return 0;
}
