// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a settings document from arbitrary bytes: no crash, no hang, and
// whatever reads in must write out as ASCII and read back as the same tree.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/store.h"

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

// Calls every typed reader on every member of every object; a reader must
// answer for any JSON type without throwing.
void read_everything(const ondrel::Json& node) {
    if (node.is_object()) {
        for (const auto& [key, value] : node.items()) {
            ondrel::is_set(node, key);
            ondrel::get_string(node, key);
            ondrel::get_int(node, key);
            ondrel::get_object(node, key);
            ondrel::get_array(node, key);
            ondrel::get_string_list(node, key);
            check(ondrel::member(node, key) == &value);
            read_everything(value);
        }
    } else if (node.is_array()) {
        for (const auto& element : node)
            read_everything(element);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Migration prints a line per document; keep the fuzzer's output readable.
    int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        ::dup2(null_fd, STDOUT_FILENO);
        ::close(null_fd);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto config = ondrel::parse_document(bytes);
    if (!config) {
        check(!config.error.empty());
        return 0;
    }
    check(config->is_object());

    const std::string text = ondrel::document_text(*config);
    for (char c : text)
        check(c == '\n' || (c >= 0x20 && c < 0x7f));
    auto again = ondrel::parse_document(text);
    check(static_cast<bool>(again));
    check(*again == *config);
    check(ondrel::document_text(*again) == text);

    read_everything(*config);

    // Migration changes only a copy, and a migrated document stays put.
    ondrel::ConfigDocument migrated = *config;
    ondrel::migrate_config(migrated);
    check(migrated.is_object());
    ondrel::ConfigDocument twice = migrated;
    ondrel::migrate_config(twice);
    check(twice == migrated);
    ondrel::document_text(migrated);
    return 0;
}
