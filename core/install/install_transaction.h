// The install as one transaction: plan, sweep, rewrite, stage, set aside, place, commit, or
// undo; a record of it written and flushed in the destination before the first file moves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/install/install.h"
#include "core/install/install_record.h"
#include "core/install/install_recovery.h"
#include "core/replace_file.h"

namespace cfq {

struct InstallFolders {
    std::string source;        // the download folder, ending in the separator
    std::string destination;   // likewise
    std::optional<bool> same;  // unknown when the download folder could not be identified
    bool renames = true;       // a file moves between them by one rename, as the layer tells
};

class Transaction {
  public:
    Transaction(FileSystem& fs, const InstallRequest& request, const InstallFolders& folders,
                InstallReport& report);
    void run();
    // Only what the user is to be asked, for a destination the program may not write, so
    // that the question comes before the offer to install as administrator.
    void ask_only();

  private:
    struct Item {
        FileOutcome outcome;  // named as in the download folder
        std::string target_name;
        RecordedFile file;  // what the record says of it
        Where where = Where::download;
        bool present = false;  // there to be installed
        std::optional<WrittenFile> copy;
        std::vector<std::string> variants;  // in the destination, its name in other letters
        bool trash_takes = true;            // the file it replaces
        bool to_bin = false;  // it goes to the shell's trash once the record is on disk
    };

    void plan();
    bool to_be_asked();
    bool may_delete(const std::string& path) const;
    void plan_item(Item& item, const std::vector<FolderEntry>& destination);
    void sweep();
    bool rewrite();
    void drop_second_names();
    void report_in_place();
    Status stage_copies();
    Status begin();
    Status stage_renames();
    Status free_to_go();
    Status trash_replaced();
    Status send_to_bin();
    Status set_aside();
    Status place();
    Status place_one(Item& item);
    void commit();
    void undo();
    void report_failure();
    void report_cancelled();

    // Progress: the bytes to rewrite and copy, counted again once the rewrite has made the
    // config file anew; the callers told of the bytes done.
    void count_bytes();
    void tell();
    // Fails, for good, once a stop has been asked for.
    Status go_on();
    // What a rewrite or a copy tells of each piece: the bytes, and a stop.
    OnPiece on_piece();

    // The step's outcome, the first failure kept with the item it names.
    Status noted(Item& item, Status status);
    std::vector<std::size_t> commit_order() const;
    Record record() const;
    void remove_record();
    bool note_unflushed(const Status& flushed);
    void flush_download();
    Item& config() { return items_.front(); }

    FileSystem& fs_;
    const InstallRequest& request_;
    InstallFolders folders_;
    InstallReport& report_;
    std::vector<Item> items_;  // the config file first, then its companions
    std::vector<FolderEntry> download_entries_;
    std::vector<FolderEntry> destination_entries_;
    std::vector<std::string> spared_;  // the destination's temporary names still needed
    bool recorded_ = false;            // a record is in the destination
    bool download_unflushed_ = false;
    Item* failed_ = nullptr;
    Error failure_;
    bool record_failed_ = false;  // the failure is the record's own
    bool cancelled_ = false;      // a stop was asked for and honoured
    std::uint64_t rewrite_bytes_ = 0;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace cfq
