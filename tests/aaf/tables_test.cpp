// The checked-in id files agree with the tables in aaf/tables/ they are
// generated from (tools/gen_aaf_ids.py): a table edited without regenerating fails here.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "aaf/auids.hpp"
#include "aaf/baseline.hpp"
#include "aaf/pids.hpp"

namespace zembrix::aaf {
namespace {

// The rows of a tab-separated table below aaf/tables/, its header line left out
// (and a row's empty last fields).
std::vector<std::vector<std::string>> table(const std::string& name) {
    // The path starts from the source directory given at build time, so the test can run from
    // whatever working directory.
    std::ifstream in(std::filesystem::path(ZEMBRIX_SOURCE_DIR) / "aaf" / "tables" / name);
    // This is an EXPECT because the ASSERT macros return without a value, which a function
    // returning rows can't do. A file that fails to open gives no rows, and the callers' size
    // checks then stop on it.
    EXPECT_TRUE(in) << name;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        // An empty field between tabs is kept but nothing after a final tab is: "a\t\tb" gives
        // three fields, "a\tb\t" gives two. Callers must check a row's length before they index
        // it.
        for (std::string f; std::getline(s, f, '\t');) fields.push_back(f);
        rows.push_back(std::move(fields));
    }
    return rows;
}

TEST(Tables, BaselinePropertiesAndTheirIdsAreThePropertyTable) {
    const auto rows = table("properties.tsv");
    const auto compiled = detail::baseline_properties();
    // The loop below indexes both sides with the same i, so unequal sizes have to end the test
    // here. Rows are matched by position, which makes a changed order fail as well as a changed
    // value.
    ASSERT_EQ(compiled.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::vector<std::string>& r = rows[i];
        ASSERT_GE(r.size(), 5u) << "row " << i;
        const detail::BaselineProperty& p = compiled[i];
        EXPECT_EQ(p.owner, r[0]);
        EXPECT_EQ(p.name, r[1]);
        EXPECT_EQ(p.auid.text(), r[4]);
        // Searching backwards from position 0 can match at the start only, so this asks whether
        // the field begins with "0x". A property without such an id must be compiled with pid 0.
        const bool fixed = r[2].rfind("0x", 0) == 0;
        // Base 16 accepts the "0x" prefix, so a field "0x3b01" is compared as 15105.
        EXPECT_EQ(p.pid, fixed ? std::stoul(r[2], nullptr, 16) : 0u) << r[0] << "::" << r[1];
        if (fixed) {
            const char* named = pid::name_of(p.pid);
            // The lookup gives null for an id it doesn't know, and comparing a null pointer with a
            // std::string is undefined, so the test must end before the next line.
            ASSERT_NE(named, nullptr) << r[0] << "::" << r[1];
            EXPECT_EQ(named, r[0] + "::" + r[1]);
        }
    }
    // Wrapping the result in std::string compares characters; two plain char pointers would be
    // compared by address.
    EXPECT_EQ(std::string(pid::name_of(pid::Root::MetaDictionary)), "Root::MetaDictionary");
    EXPECT_EQ(std::string(pid::name_of(pid::Root::Header)), "Root::Header");
    // Ids before, between and after the baseline ones name nothing.
    for (const std::uint16_t other : {0x0000, 0x0103, 0x7fff, 0xffff})
        EXPECT_EQ(pid::name_of(other), nullptr) << other;
}

// A row's field, empty when the row ends before it.
std::string field(const std::vector<std::string>& row, std::size_t i) {
    return i < row.size() ? row[i] : std::string();
}

TEST(Tables, BaselineClassesAreTheClassTable) {
    const auto rows = table("classes.tsv");
    const auto compiled = detail::baseline_classes();
    ASSERT_EQ(compiled.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Because a final empty field is not read, a class row with nothing in its parent column
        // has two fields and ends the test here.
        ASSERT_GE(rows[i].size(), 3u) << "row " << i;
        EXPECT_EQ(compiled[i].name, rows[i][0]);
        EXPECT_EQ(compiled[i].auid.text(), rows[i][1]) << rows[i][0];
        EXPECT_EQ(compiled[i].parent, rows[i][2]) << rows[i][0];
    }
}

TEST(Tables, BaselineTypesAreTheTypeTable) {
    using detail::TypeKind;
    // Translates the kind words of the table into the compiled enumeration. A new kind word needs
    // an entry here, or the check in the loop stops at its row.
    const std::map<std::string, TypeKind> kinds = {
        {"Integer", TypeKind::integer},
        {"Rename", TypeKind::rename},
        {"Record", TypeKind::record},
        {"Enumeration", TypeKind::enumeration},
        {"ExtEnum", TypeKind::extendible_enumeration},
        {"FixedArray", TypeKind::fixed_array},
        {"VariableArray", TypeKind::variable_array},
        {"Set", TypeKind::set},
        {"StrongObjRef", TypeKind::strong_reference},
        {"WeakObjRef", TypeKind::weak_reference},
        {"StrongRefSet", TypeKind::strong_reference_set},
        {"StrongRefVector", TypeKind::strong_reference_vector},
        {"WeakRefSet", TypeKind::weak_reference_set},
        {"WeakRefVector", TypeKind::weak_reference_vector},
        {"String", TypeKind::string},
        {"Stream", TypeKind::stream},
        {"Opaque", TypeKind::opaque},
        {"Indirect", TypeKind::indirect},
        {"Character", TypeKind::character},
    };
    const auto rows = table("types.tsv");
    const auto compiled = detail::baseline_types();
    ASSERT_EQ(compiled.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::vector<std::string>& r = rows[i];
        ASSERT_GE(r.size(), 3u) << "row " << i;
        const detail::BaselineType& t = compiled[i];
        EXPECT_EQ(t.name, r[0]);
        EXPECT_EQ(t.auid.text(), r[1]) << r[0];
        // Checked before at() is called, which would throw on an unknown word and lose the message
        // naming the type.
        ASSERT_TRUE(kinds.count(r[2])) << r[0] << " is of kind " << r[2];
        EXPECT_EQ(t.kind, kinds.at(r[2])) << r[0];
        // The fifth field may be missing from a row, as a type without details ends early; it then
        // counts as empty text.
        const std::string detail = field(r, 4);
        if (t.kind == TypeKind::integer) {
            // For integers the compiled entry holds size and sign as separate values, so the
            // table's text is rebuilt from them: size 4 and signed gives "size=4 signed=true".
            // Spacing and order must match exactly.
            EXPECT_EQ(detail, "size=" + std::to_string(t.size) +
                                  (t.is_signed ? " signed=true" : " signed=false"))
                << r[0];
            EXPECT_STREQ(t.detail, "") << r[0];
        } else {
            // Size is kept for integers; other kinds must leave it 0 and carry their facts in the
            // detail text.
            EXPECT_EQ(t.size, 0u) << r[0];
            // The compiled detail of a rename is the bare target name, so the "renamed=" which the
            // table puts before it is added back for the comparison.
            EXPECT_EQ(detail, t.kind == TypeKind::rename ? "renamed=" + std::string(t.detail)
                                                         : std::string(t.detail))
                << r[0];
        }
    }
}

TEST(Tables, WellKnownParametersAreTheParameterDefinitions) {
    std::vector<std::vector<std::string>> rows;
    // The table mixes several kinds of definition. Filtering keeps the file's order, which the
    // comparison by index below relies on.
    for (auto& r : table("definitions.tsv"))
        if (r.size() >= 3 && r[0] == "ParameterDefinition") rows.push_back(std::move(r));
    const auto compiled = detail::well_known_parameters();
    ASSERT_EQ(compiled.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string symbol = rows[i][1];
        const std::string prefix = "ParameterDef_";
        // The compiled name drops the symbol's prefix: "ParameterDef_Level" is expected as
        // "Level". A symbol without the prefix is expected whole.
        EXPECT_EQ(compiled[i].name,
                  symbol.rfind(prefix, 0) == 0 ? symbol.substr(prefix.size()) : symbol);
        EXPECT_EQ(compiled[i].auid.text(), rows[i][2]) << symbol;
    }
}

// A named AUID of a class, a type or a definition is the one its fact table gives.
TEST(Tables, NamedAuidsAreTheFactTablesOnes) {
    // Filled from the compiled baseline, which the tests above tie to the table files. The group
    // in the key keeps a class and a type of the same name apart.
    std::map<std::string, std::string> tables;  // "group name" -> AUID text
    for (const detail::BaselineClass& c : detail::baseline_classes())
        tables["Class " + std::string(c.name)] = c.auid.text();
    for (const detail::BaselineType& t : detail::baseline_types())
        tables["Type " + std::string(t.name)] = t.auid.text();
    // Many definitions share one kind, hence the multimap. No name is stored, so a named
    // definition passes when its id occurs anywhere under its kind; names are compared in the test
    // on the AUID table.
    std::multimap<std::string, std::string> definitions;  // kind -> AUID text
    for (const auto& r : table("definitions.tsv"))
        if (r.size() >= 3) definitions.emplace(r[0], r[2]);
    // Group names in the compiled list on the left, the kind words of definitions.tsv on the
    // right.
    const std::map<std::string, std::string> definition_kinds = {
        {"DataDef", "DataDefinition"},
        {"OperationDef", "OperationDefinition"},
        {"ParameterDef", "ParameterDefinition"},
        {"InterpolationDef", "InterpolationDefinition"},
    };
    int checked = 0;
    for (const auid::Named& n : auid::all) {
        const std::string group = n.group;
        if (group == "Class" || group == "Type") {
            const auto it = tables.find(group + " " + n.name);
            ASSERT_NE(it, tables.end()) << group << "::" << n.name;
            EXPECT_EQ(n.id.text(), it->second) << group << "::" << n.name;
        } else if (const auto kind = definition_kinds.find(group); kind != definition_kinds.end()) {
            bool found = false;
            for (auto [d, end] = definitions.equal_range(kind->second); d != end; ++d)
                found = found || d->second == n.id.text();
            EXPECT_TRUE(found) << group << "::" << n.name << " " << n.id.text();
        } else {
            // Skips the counter too, so a name in a group without a fact table shows up in the
            // total below.
            continue;
        }
        ++checked;
    }
    // Guards against names being passed over unnoticed. With 10 names the count must be 9; another
    // name outside the known groups would make it 8 and fail.
    EXPECT_EQ(checked, static_cast<int>(std::size(auid::all)) - 1);  // all but Usage::TopLevel
}

TEST(Tables, NamedAuidsAreTheAuidTable) {
    const auto rows = table("auids.tsv");
    ASSERT_EQ(std::size(auid::all), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 3u) << "row " << i;
        EXPECT_EQ(auid::all[i].group, rows[i][0]);
        EXPECT_EQ(auid::all[i].name, rows[i][1]);
        EXPECT_EQ(auid::all[i].id.text(), rows[i][2]) << rows[i][0] << "::" << rows[i][1];
        // Reading the text back must give the same id, so parsing is tested along with formatting.
        EXPECT_EQ(Auid::parse(rows[i][2]), auid::all[i].id);
    }
    // The byte order as stored: the first three fields little-endian.
    EXPECT_EQ(auid::Usage::TopLevel.bytes[0], 0x02);
    // Bytes 0 to 3 hold the first field with its low byte first, so 0x0d, the start of the written
    // id, is stored last at index 3. Bytes 6 and 7 hold the third field, whose high byte is 0x07.
    EXPECT_EQ(auid::Usage::TopLevel.bytes[3], 0x0d);
    EXPECT_EQ(auid::Usage::TopLevel.bytes[7], 0x07);
}

}  // namespace
}  // namespace zembrix::aaf
