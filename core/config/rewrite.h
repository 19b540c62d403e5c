// The rewrite of a config file: its two items changed in place, every other byte kept but the
// line ends, which become CR LF; streamed, so memory does not grow with the file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/config/config_file.h"
#include "core/config/crlf_text.h"
#include "core/replace_file.h"
#include "platform/file_system.h"
#include "platform/result.h"

namespace cfq {

// Rewrites the config file at path through a temporary file beside it. Each item given a value
// has its span replaced by that value through quote_item; an item given nothing keeps its
// bytes. Nothing is written unless the file still begins with the bytes start-up read, and
// unless the item reader, run over the rewritten start, gives back exactly the items intended.
// Each piece read is told to on_piece, where given, whose error stops the rewrite with nothing
// written.
Status rewrite_config(FileSystem& fs, const std::string& path, const ConfigHead& head,
                      const std::optional<std::string>& program,
                      const std::optional<std::string>& cartridge, const OnPiece& on_piece = {});

}  // namespace cfq
