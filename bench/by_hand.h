// The floors the install is measured against: the same durable work written out by hand with
// plain system calls, and a durable move that makes none of the install's promises.
#pragma once

#include <filesystem>
#include <string>

namespace cfq::bench {

// A download of a cf6 config file and its two companions, and the Zorvan folder it goes to.
struct Download {
    std::filesystem::path download;
    std::filesystem::path zorvan;
    bool lf_ends = false;  // the config file ends its lines in LF alone, which become CR LF
};

// The new first two lines, as the benchmark's install request writes them.
extern const std::string new_head;

inline constexpr const char* config_name = "rally.cf6";
inline constexpr const char* companion_names[] = {"rally.bkg", "rally.bk6"};

// Every durable step the program's install takes on one file system, in its order.
void same_install_by_hand(const Download& files);

// The same, with the download folder on another file system than the Zorvan folder.
void same_install_by_hand_across(const Download& files);

// A move without the promises: the rewrite flushed and renamed, the three files renamed, each
// folder flushed once.
void durable_move_by_hand(const Download& files);

}  // namespace cfq::bench
