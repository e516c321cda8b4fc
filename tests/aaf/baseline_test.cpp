// The compiled baseline tables and the named property ids agree.

#include "aaf/baseline.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "aaf/pids.hpp"

namespace zembrix::aaf::detail {
namespace {

TEST(Baseline, EveryFixedPropertyIdIsNamedAsItsClassAndName) {
    std::set<std::uint16_t> seen;
    for (const BaselineProperty& p : baseline_properties()) {
        // Entries with pid 0 have no fixed id, so neither a unique id nor a name is asked of them.
        if (p.pid == 0) continue;
        EXPECT_TRUE(seen.insert(p.pid).second) << p.owner << "::" << p.name << " repeats an id";
        const char* named = pid::name_of(p.pid);
        // Fatal, because the next line builds a std::string from this pointer, which must not be
        // null.
        ASSERT_NE(named, nullptr) << p.owner << "::" << p.name;
        EXPECT_EQ(std::string(named), std::string(p.owner) + "::" + p.name);
    }
    EXPECT_EQ(std::string(pid::name_of(pid::Header::Content)), "Header::Content");
    EXPECT_EQ(pid::Header::Content, 0x3b03);
    EXPECT_EQ(pid::name_of(0x8001), nullptr);
}

TEST(Baseline, IntegerTypesHaveTheirSizeAndSignAndRenamesTheirTarget) {
    std::set<std::string> names;
    // All names are gathered first, so a rename may point to a type that comes later in the table.
    for (const BaselineType& t : baseline_types()) names.insert(t.name);
    int integers = 0;
    for (const BaselineType& t : baseline_types()) {
        if (t.kind == TypeKind::integer) {
            ++integers;
            const std::string name = t.name;
            EXPECT_EQ(t.is_signed, name[0] == 'I') << name;
            // The digits start after Int or UInt: a signed type of size 2 must have 16 from index
            // 3 on.
            EXPECT_EQ(std::to_string(8 * t.size), name.substr(t.is_signed ? 3 : 4)) << name;
        } else if (t.kind == TypeKind::rename) {
            EXPECT_TRUE(names.count(t.detail)) << t.name << " renames " << t.detail;
        }
    }
    // Also keeps the loop from passing without having met an integer type.
    EXPECT_EQ(integers, 8);
}

}  // namespace
}  // namespace zembrix::aaf::detail
