// The checked-in id files agree with the tables in aaf/tables/ they are
// generated from (tools/gen_aaf_ids.py): a table edited without regenerating fails here.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "aaf/auids.hpp"
#include "aaf/baseline.hpp"
#include "aaf/pids.hpp"

namespace zembrix::aaf {
namespace {

// The rows of a tab-separated table below aaf/tables/, its header line left out.
std::vector<std::vector<std::string>> table(const std::string& name) {
    std::ifstream in(std::filesystem::path(ZEMBRIX_SOURCE_DIR) / "aaf" / "tables" / name);
    EXPECT_TRUE(in) << name;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        for (std::string f; std::getline(s, f, '\t');) fields.push_back(f);
        rows.push_back(std::move(fields));
    }
    return rows;
}

TEST(Tables, BaselinePropertiesAndTheirIdsAreThePropertyTable) {
    const auto rows = table("properties.tsv");
    const std::vector<detail::BaselineProperty>& compiled = detail::baseline_properties();
    ASSERT_EQ(compiled.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::vector<std::string>& r = rows[i];
        ASSERT_GE(r.size(), 5u) << "row " << i;
        const detail::BaselineProperty& p = compiled[i];
        EXPECT_EQ(p.owner, r[0]);
        EXPECT_EQ(p.name, r[1]);
        EXPECT_EQ(p.auid, r[4]);
        const bool fixed = r[2].rfind("0x", 0) == 0;
        EXPECT_EQ(p.pid, fixed ? std::stoul(r[2], nullptr, 16) : 0u) << r[0] << "::" << r[1];
        if (fixed) {
            const char* named = pid::name_of(p.pid);
            ASSERT_NE(named, nullptr) << r[0] << "::" << r[1];
            EXPECT_EQ(named, r[0] + "::" + r[1]);
        }
    }
    EXPECT_EQ(std::string(pid::name_of(pid::Root::MetaDictionary)), "Root::MetaDictionary");
    EXPECT_EQ(std::string(pid::name_of(pid::Root::Header)), "Root::Header");
}

TEST(Tables, NamedAuidsAreTheAuidTable) {
    const auto rows = table("auids.tsv");
    ASSERT_EQ(std::size(auid::all), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 3u) << "row " << i;
        EXPECT_EQ(auid::all[i].group, rows[i][0]);
        EXPECT_EQ(auid::all[i].name, rows[i][1]);
        EXPECT_EQ(auid::all[i].id.text(), rows[i][2]) << rows[i][0] << "::" << rows[i][1];
        EXPECT_EQ(Auid::parse(rows[i][2]), auid::all[i].id);
    }
    // The byte order as stored: the first three fields little-endian.
    EXPECT_EQ(auid::Usage::TopLevel.bytes[0], 0x02);
    EXPECT_EQ(auid::Usage::TopLevel.bytes[3], 0x0d);
    EXPECT_EQ(auid::Usage::TopLevel.bytes[7], 0x07);
}

}  // namespace
}  // namespace zembrix::aaf
