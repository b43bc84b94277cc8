/*
 * Tests for the payload option table and the reads built on it. Row order must follow the Option
 * enumeration, with distinct keys and flags. The free conversions are checked value by value,
 * typed reads through Options by their table keys, and applicationName for its fallback to the
 * executable's file name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "payload/Options.h"

using namespace ov::foundation;
using namespace ov::payload;

// Row i must hold the option whose enumeration value is i. Every pair of rows is compared, so a
// duplicate key or flag anywhere fails.
TEST(Options, TableRowsFollowTheEnumerationAndKeysAreUnique) {
    for (std::size_t i = 0; i < kOptionTable.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(kOptionTable[i].option), i);
        for (std::size_t j = i + 1; j < kOptionTable.size(); ++j) {
            EXPECT_NE(kOptionTable[i].key, kOptionTable[j].key);
            EXPECT_NE(kOptionTable[i].flag, kOptionTable[j].flag);
        }
    }
}

TEST(Options, ConversionsByKind) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        // The case table gives, for each value, what the boolean, integer, double and string reads
        // must return. For example, -1.75 reads as -1 as an integer and 1e300 saturates to the
        // int64 maximum.
        std::optional<Value> value;  // none: the key is absent
        bool boolean;
        std::int64_t integer;
        double real;
        std::string text;
    };
    const Case cases[] = {
        {"absent", std::nullopt, false, 0, 0, ""},
        {"true", Value(true), true, 1, 1, ""},
        {"false", Value(false), false, 0, 0, ""},
        {"integer", Value(3), true, 3, 3, ""},
        {"zero", Value(0), false, 0, 0, ""},
        {"negative integer", Value(-2), true, -2, -2, ""},
        {"real truncates toward zero", Value(-1.75), true, -1, -1.75, ""},
        {"fraction below one", Value(0.5), true, 0, 0.5, ""},
        {"huge real saturates", Value(1e300), true, std::numeric_limits<std::int64_t>::max(), 1e300, ""},
        {"NaN", Value(nan), false, 0, nan, ""},
        {"string is the wrong kind for numbers", Value("800"), false, 0, 0, "800"},
        {"array is the wrong kind", Value(Array{1}), false, 0, 0, ""},
        {"dictionary is the wrong kind", Value(Dictionary{{"a", 1}}), false, 0, 0, ""},
        {"data is the wrong kind", Value(Data(std::vector<std::uint8_t>{1})), false, 0, 0, ""},
    };
    for (const auto& c : cases) {
        // A null pointer stands for an absent key, the form the read functions take.
        const Value* v = c.value ? &*c.value : nullptr;
        EXPECT_EQ(readBoolean(v), c.boolean) << c.name;
        EXPECT_EQ(readInteger(v), c.integer) << c.name;
        // NaN is checked with isnan because it never equals itself. The float check is skipped for
        // it, since the clamp would not make it comparable.
        if (std::isnan(c.real)) {
            EXPECT_TRUE(std::isnan(readDouble(v))) << c.name;
        } else {
            EXPECT_EQ(readDouble(v), c.real) << c.name;
            // Saturates where a float cannot hold the value.
            EXPECT_EQ(readFloat(v), static_cast<float>(std::clamp(c.real, -double{FLT_MAX}, double{FLT_MAX}))) << c.name;
        }
        EXPECT_EQ(readString(v), c.text) << c.name;
    }
}

TEST(Options, TypedReadsUseTheTableKeys) {
    // Keys come from the table: "name" for Name and the net.tarvex.ov. prefix for the others.
    // Width 800.5 is exact as a float, and Parameters 1.9 reads as the integer 1 by truncation.
    Options o(Dictionary{
        {"name", "Demo"},
        {"net.tarvex.ov.resizable", true},
        {"net.tarvex.ov.screen", 2},
        {"net.tarvex.ov.width", 800.5},
        {"net.tarvex.ov.aspectRatio", "wide"},
        {"net.tarvex.ov.parameters", 1.9},
        {"composition", Dictionary{}},
    });
    EXPECT_EQ(o.string(Option::Name), "Demo");
    EXPECT_TRUE(o.boolean(Option::Resizable));
    EXPECT_FALSE(o.boolean(Option::Closable));
    EXPECT_EQ(o.integer(Option::Screen), 2);
    EXPECT_EQ(o.floatValue(Option::Width), 800.5f);
    EXPECT_EQ(o.floatValue(Option::Height), 0.0f);
    EXPECT_EQ(o.integer(Option::Parameters), 1);
    // A string value counts as present but not as a number, and reads as 0.0 as a double.
    EXPECT_TRUE(o.has(Option::AspectRatio));
    EXPECT_FALSE(o.isNumber(Option::AspectRatio));
    EXPECT_EQ(o.doubleValue(Option::AspectRatio), 0.0);
    EXPECT_FALSE(o.has(Option::AutosaveName));
    EXPECT_EQ(o.string(Option::AutosaveName), "");
}

// The name option wins when it is a non-empty string. When it is absent, empty or not a string,
// the last component of the executable path is used, here demo-app.
TEST(Options, ApplicationNameFallsBackToTheExecutable) {
    const std::string exe = "/opt/Demo/Contents/Linux/demo-app";
    EXPECT_EQ(applicationName(Options(Dictionary{{"name", "Aurora"}}), exe), "Aurora");
    EXPECT_EQ(applicationName(Options(), exe), "demo-app");
    EXPECT_EQ(applicationName(Options(Dictionary{{"name", ""}}), exe), "demo-app");
    EXPECT_EQ(applicationName(Options(Dictionary{{"name", 7}}), exe), "demo-app");
}
