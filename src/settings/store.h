// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store: the settings file, its defaults and migration, and
// preset files. Only the window and the player read and write files; the
// engine sees the document alone. No Qt here.
#pragma once

#include "settings/document.h"
#include "settings/file_io.h"

#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

inline constexpr const char* CONFIG_FILE = "config.json";

// A fresh copy of the default document on every call; the original never changes.
ConfigDocument DEFAULT_CONFIG();

// Every failure is printed as one line on standard output; none is thrown.
// Files are replaced atomically (a synced temporary file beside the target is
// renamed over it), so a failed save leaves the previous file whole. Only a
// file in a folder that takes no new files is rewritten in place instead.
//
// The one piece of state: when load_config finds a config.json it cannot
// load, the next save_config first copies that file to
// "config.json.unreadable-<YYYYmmdd-HHMMSS>[-<n>]" and prints
// "Kept unreadable config.json as <name>"; if the copy fails, that save fails
// too rather than overwrite the only copy. A later good load forgets it.
// Only the UI thread may call these.
//
// load_config also removes what saves killed half-way left of config.json:
// temporary files whose process no longer runs.
ConfigDocument load_config();
SaveResult save_config(const ConfigDocument& config);
// Upgrades a document written by an older version, in place, and prints
// "Config migrated to v{version}" when it did.
ConfigDocument& migrate_config(ConfigDocument& config);
// The same without a word: true when it upgraded the document.
bool migrate_document(ConfigDocument& config);
// The line migrate_config prints.
std::string migrated_line();
// A document read from a file or from bytes, or why there is none.
struct ReadResult {
    std::optional<ConfigDocument> document;
    std::string error;  // without a document: the file layer's or the JSON reader's reason

    explicit operator bool() const { return document.has_value(); }
    ConfigDocument& operator*() { return *document; }
    const ConfigDocument& operator*() const { return *document; }
    ConfigDocument* operator->() { return &*document; }
    const ConfigDocument* operator->() const { return &*document; }
};

// A preset that cannot be read or parsed gives no document; its reason goes
// to standard output and into the result.
ReadResult load_preset(const std::string& path);
// The reader under load_config and load_preset: the whole file, parsed, as it
// stands (no migration, no defaults). Prints nothing.
ReadResult read_document(const std::string& path);
SaveResult save_preset(const ConfigDocument& config, const std::string& path);

// The exact file text of a document: 4-space indent, ASCII only with
// lowercase \u escapes, no line end after the final brace.
std::string document_text(const ConfigDocument& config);

// Parses file bytes into a document. Bytes that form no valid UTF-8 are read
// as Latin-1, one by one, so a hand-edited file never loses its rules and
// its valid UTF-8 text stays as it was. Fails (with a description) on
// invalid JSON, a top level that is no object, or nesting deeper than any
// settings document needs (512 levels).
ReadResult parse_document(std::string_view bytes);

}  // namespace ondrel
