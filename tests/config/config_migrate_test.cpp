// SPDX-License-Identifier: GPL-3.0-or-later
// Migration of documents written by older versions: document in, document out.
#include <gtest/gtest.h>

#include "settings/store.h"
#include "config_test_util.h"

namespace ondrel {
namespace {

using test::stdout_of;

// Runs whole documents through migrate_config and compares the text of the result and the captured
// standard output. Each test parses its input into a ConfigDocument, which the migration changes
// in place, so the same variable is inspected afterwards. The expected texts rely on members
// keeping their insertion order: a replaced value stays where it was and an added member goes
// last. A migration prints exactly the line below, and a document that is left alone prints
// nothing.
constexpr const char* MIGRATED = "Config migrated to v1.7.0\n";

// Without `out`, the dump is compared with `in` itself, so such an input has to be written just as
// dump() prints it, with no spaces between the tokens.
struct MigrationCase {
    const char* what;
    const char* in;
    const char* out;  // nullptr: unchanged and silent
};

// Compact JSON on both sides: member order is part of what is compared.
const MigrationCase MIGRATION_CASES[] = {
    {"absent version, empty document", R"({})",
     R"({"translation_mode":"Mix Mode","version":"1.7.0"})"},
    {"absent version, members kept in place", R"({"rules":[],"x":1})",
     R"({"rules":[],"x":1,"translation_mode":"Mix Mode","version":"1.7.0"})"},
    {"version keeps its place", R"({"a":1,"version":"1.6.3","b":2})",
     R"({"a":1,"version":"1.7.0","b":2,"translation_mode":"Mix Mode"})"},
    {"1.6.3 with translation_mode: only the version changes",
     R"({"version":"1.6.3","translation_mode":"Rules Only","input_ports":["A"]})",
     R"({"version":"1.7.0","translation_mode":"Rules Only","input_ports":["A"]})"},
    {"legacy ports and passthrough, added in step order",
     R"({"output_port":"Synth","full_passthrough":true,"input_port":"Keys"})",
     R"({"output_port":"Synth","full_passthrough":true,"input_port":"Keys","input_ports":["Keys"],)"
     R"("output_ports":["Synth"],"translation_mode":"Transparent","version":"1.7.0"})"},
    {"input_port set", R"({"version":"1.5","input_port":"Keys"})",
     R"({"version":"1.7.0","input_port":"Keys","input_ports":["Keys"],"translation_mode":"Mix Mode"})"},
    {"input_port empty string is not set", R"({"version":"1.5","input_port":""})",
     R"({"version":"1.7.0","input_port":"","translation_mode":"Mix Mode"})"},
    {"input_port null is not set", R"({"version":"1.5","input_port":null})",
     R"({"version":"1.7.0","input_port":null,"translation_mode":"Mix Mode"})"},
    {"output_port zero is not set", R"({"version":"1.5","output_port":0})",
     R"({"version":"1.7.0","output_port":0,"translation_mode":"Mix Mode"})"},
    {"output_port of another type is taken as it is", R"({"version":"1.5","output_port":5})",
     R"({"version":"1.7.0","output_port":5,"output_ports":[5],"translation_mode":"Mix Mode"})"},
    {"present input_ports is left alone even when empty",
     R"({"version":"1.5","input_port":"Keys","input_ports":[]})",
     R"({"version":"1.7.0","input_port":"Keys","input_ports":[],"translation_mode":"Mix Mode"})"},
    {"present output_ports of a wrong type is left alone",
     R"({"output_port":"Synth","output_ports":"Other"})",
     R"({"output_port":"Synth","output_ports":"Other","translation_mode":"Mix Mode","version":"1.7.0"})"},
    {"full_passthrough false", R"({"version":"1.0","full_passthrough":false})",
     R"({"version":"1.7.0","full_passthrough":false,"translation_mode":"Mix Mode"})"},
    {"full_passthrough 0", R"({"full_passthrough":0})",
     R"({"full_passthrough":0,"translation_mode":"Mix Mode","version":"1.7.0"})"},
    {"full_passthrough a non-empty string is set", R"({"full_passthrough":"yes"})",
     R"({"full_passthrough":"yes","translation_mode":"Transparent","version":"1.7.0"})"},
    {"translation_mode present wins over full_passthrough",
     R"({"version":"1.6.6","full_passthrough":true,"translation_mode":null})",
     R"({"version":"1.7.0","full_passthrough":true,"translation_mode":null})"},
    {"1.7.0 is not migrated", R"({"version":"1.7.0","output_port":"Synth"})", nullptr},
    {"unknown version", R"({"version":"2.0","output_port":"Synth"})", nullptr},
    {"1.6 is not in the list", R"({"version":"1.6"})", nullptr},
    {"1.6.0 is not in the list", R"({"version":"1.6.0"})", nullptr},
    {"padded version", R"({"version":" 1.0"})", nullptr},
    {"empty version", R"({"version":""})", nullptr},
    {"null version", R"({"version":null,"output_port":"Synth"})", nullptr},
    {"number version", R"({"version":1.5})", nullptr},
    {"integer version", R"({"version":1})", nullptr},
    {"array version", R"({"version":["1.0"]})", nullptr},
};

// The rows fix the order of the steps: input_ports, output_ports, translation_mode, then version,
// which is appended if absent and otherwise overwritten in its place. A document with output_port,
// full_passthrough and input_port, in that order, still gets input_ports before output_ports.
TEST(MigrateConfig, TableOfDocuments) {
    for (const auto& c : MIGRATION_CASES) {
        SCOPED_TRACE(c.what);
        ConfigDocument config = Json::parse(c.in);
        // Assigned inside the lambda, because stdout_of returns the captured text and drops the
        // result of the action.
        ConfigDocument* returned = nullptr;
        const std::string out = stdout_of([&] { returned = &migrate_config(config); });
        // Compares addresses: a reference to another document with equal contents would fail.
        EXPECT_EQ(returned, &config);
        EXPECT_EQ(config.dump(), c.out ? c.out : c.in);
        EXPECT_EQ(out, c.out ? MIGRATED : "");
    }
}

TEST(MigrateConfig, EveryAcceptedVersionIsRelabelled) {
    for (const char* version :
         {"1.0", "1.5", "1.6.1", "1.6.2", "1.6.3", "1.6.4", "1.6.5", "1.6.6", "1.8.0", "1.9.0"}) {
        SCOPED_TRACE(version);
        // Puts the version member first; the assignment below changes its value without moving it,
        // so one expected text fits all the versions.
        ConfigDocument config = Json::parse(R"({"version":"","output_port":"Synth","rules":[]})");
        config["version"] = version;
        EXPECT_EQ(stdout_of([&] { migrate_config(config); }), MIGRATED);
        // output_port gives output_ports, no input_ports appears because there is no input_port,
        // and without full_passthrough the mode becomes Mix Mode.
        EXPECT_EQ(config.dump(),
                  R"({"version":"1.7.0","output_port":"Synth","rules":[],"output_ports":["Synth"],)"
                  R"("translation_mode":"Mix Mode"})");
        // A migrated document is at the current version: a second pass does nothing.
        EXPECT_EQ(stdout_of([&] { migrate_config(config); }), "");
    }
}

// One of the texts is a bare string equal to an accepted version, which must not be mistaken for a
// version member.
TEST(MigrateConfig, NonObjectIsLeftAlone) {
    for (const char* text : {"[]", "null", "\"1.0\"", "3"}) {
        SCOPED_TRACE(text);
        ConfigDocument config = Json::parse(text);
        EXPECT_EQ(stdout_of([&] { migrate_config(config); }), "");
        // Parsing again gives an untouched value to compare with. This matters for null, which
        // turns into an object as soon as a member is written to it through operator[].
        EXPECT_EQ(config, Json::parse(text));
    }
}

}  // namespace
}  // namespace ondrel
