/*
 * Tests Value, the tagged value type, along with its Dictionary, Array and Url companions. The
 * equality cases fix how kinds compare: numbers across integer, real and boolean, and images and
 * events by identity. Other tests cover insertion order in Dictionary, lookup after many removals,
 * copy-on-write snapshots, per-kind accessors, file URL encoding and the text form from describe.
 */
#include <gtest/gtest.h>

#include "foundation/Value.h"

using namespace ov::foundation;

namespace {

// A minimal Image with a fixed 2×3 size, giving the identity cases concrete objects whose contents
// are alike.
struct FakeImage : Image {
    int pixelsWide() const override { return 2; }
    int pixelsHigh() const override { return 3; }
};

struct EqualityCase {
    const char* name;
    Value a, b;
    bool equal;
};

}  // namespace

TEST(Value, EqualityFollowsThePlatformsObjectEquality) {
    auto image = std::make_shared<FakeImage>();
    auto event = std::make_shared<Event>();
    // 2^53 + 1 = 9007199254740993 has no exact double and rounds to 9007199254740992, so the
    // integer must not be compared by converting it to a real. True matches 1 but not 2, and null
    // matches only null.
    const EqualityCase cases[] = {
        {"true equals 1", true, 1, true},
        {"false equals 0.0", false, 0.0, true},
        {"integer equals equal real", 3, 3.0, true},
        {"integer differs from fractional real", 3, 3.5, false},
        {"2^53+1 is not the real that rounds to it", (std::int64_t{1} << 53) + 1, 9007199254740992.0, false},
        {"true is not 2", true, 2, false},
        {"number is not its text", 1, "1", false},
        {"strings by content", "abc", std::string("abc"), true},
        {"null equals null", Value(), nullptr, true},
        {"null is not false", Value(), false, false},
        {"data by bytes", Data(std::vector<std::uint8_t>{1, 2}), Data(std::vector<std::uint8_t>{1, 2}), true},
        {"arrays compare numbers by value", Array{1, "x"}, Array{1.0, "x"}, true},
        {"arrays are ordered", Array{1, 2}, Array{2, 1}, false},
        {"dictionaries ignore order", Dictionary{{"a", 1}, {"b", 2}}, Dictionary{{"b", 2}, {"a", 1.0}}, true},
        {"dictionaries need the same keys", Dictionary{{"a", 1}}, Dictionary{{"a", 1}, {"b", 2}}, false},
        {"colours by component", Color{1, 0, 0, 1}, Color{1, 0, 0, 1}, true},
        {"rects by value", Rect{{1, 2}, {3, 4}}, Rect{{1, 2}, {3, 5}}, false},
        {"point is not a size", Point{1, 2}, Size{1, 2}, false},
        {"images by identity", ImageRef(image), ImageRef(image), true},
        {"different images", ImageRef(image), ImageRef(std::make_shared<FakeImage>()), false},
        {"events by identity", EventRef(event), EventRef(std::make_shared<Event>()), false},
        {"URLs by text", Url{"file:///a"}, Url{"file:///a"}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.name;
        // Each case is checked in both directions, so equality must stay symmetric across mixed
        // kinds such as an integer against a real.
        EXPECT_EQ(c.b == c.a, c.equal) << c.name << " (reversed)";
    }
}

TEST(Value, DictionaryKeepsInsertionOrderAndReplacesInPlace) {
    Dictionary d;
    for (const char* k : {"zeta", "alpha", "mid"}) d.set(k, k);
    // Setting an existing key replaces its value in its old position, so alpha stays second.
    d.set("alpha", 2);
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"zeta", "alpha", "mid"}));
    EXPECT_EQ(*d.find("alpha"), Value(2));
    // remove returns whether the key existed, so a second removal of zeta reports false.
    EXPECT_TRUE(d.remove("zeta"));
    EXPECT_FALSE(d.remove("zeta"));
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"alpha", "mid"}));
}

TEST(Value, LargeDictionaryLookupStaysRightAcrossRemovals) {
    // Crosses the size at which lookups switch from scanning to an index.
    Dictionary d;
    for (int i = 0; i < 100; ++i) d.set("k" + std::to_string(i), i);
    // This removes k0, k3 … k99, which is 34 keys, leaving 66 that must all still be found with
    // their values.
    for (int i = 0; i < 100; i += 3) d.remove("k" + std::to_string(i));
    for (int i = 0; i < 100; ++i) {
        const Value* v = d.find("k" + std::to_string(i));
        if (i % 3 == 0) {
            EXPECT_EQ(v, nullptr) << i;
        } else {
            ASSERT_NE(v, nullptr) << i;
            EXPECT_EQ(*v, Value(i));
        }
    }
    // k0 was removed, so the first remaining entry in insertion order is k1.
    EXPECT_EQ(d.begin()->first, "k1");
}

TEST(Value, CopiesAreSnapshotsThatLaterChangesDoNotReach) {
    Dictionary live{{"a", 1}};
    Value snapshot(live);
    // Right after the copy both share storage, so the set calls below must detach live first,
    // leaving the snapshot with a = 1 and no b.
    EXPECT_TRUE(snapshot.dictionary()->sharesStorageWith(live));  // a copy costs no allocation
    live.set("a", 2);
    live.set("b", Array{1});
    EXPECT_EQ(*snapshot.dictionary()->find("a"), Value(1));
    EXPECT_FALSE(snapshot.dictionary()->contains("b"));

    Array nested{Dictionary{{"x", 1}}};
    Array copy = nested;
    // The nested dictionary is changed by copying it out and storing it back, and the earlier
    // Array copy must still see x = 1.
    Dictionary inner = *nested[0].dictionary();
    inner.set("x", 5);
    nested.set(0, inner);
    EXPECT_EQ(*copy[0].dictionary()->find("x"), Value(1));
}

TEST(Value, AccessorsAnswerOnlyForTheirOwnKind) {
    Value i = 7;
    EXPECT_EQ(i.kind(), Value::Kind::Integer);
    EXPECT_EQ(i.integer(), 7);
    // Accessors for other kinds come back empty, so an integer has no real or boolean. number()
    // still converts integers and booleans to doubles, but refuses the string "7".
    EXPECT_FALSE(i.real());
    EXPECT_FALSE(i.boolean());
    EXPECT_EQ(i.number(), 7.0);
    EXPECT_EQ(Value(true).number(), 1.0);
    EXPECT_FALSE(Value("7").number());
    EXPECT_EQ(Value("s").string()->size(), 1u);
    EXPECT_EQ(Value(1).string(), nullptr);
}

TEST(Value, FileUrlsEncodeAndDecodePaths) {
    Url u = Url::fileURLWithPath("/tmp/My App/.stub.qtz#1%");
    // Space, # and % are percent-encoded as %20, %23 and %25, and path() decodes them back; a URL
    // that is not a file URL has an empty path.
    EXPECT_EQ(u.string, "file:///tmp/My%20App/.stub.qtz%231%25");
    EXPECT_TRUE(u.isFileURL());
    EXPECT_EQ(u.path(), "/tmp/My App/.stub.qtz#1%");
    EXPECT_EQ(Url{"https://example.org/x"}.path(), "");
}

TEST(Value, DescribeIsReadable) {
    Dictionary d{{"w", 640.0}, {"n", 3}, {"s", "a\"b"}, {"l", Array{true, Value()}}};
    // describe keeps the dictionary's insertion order and writes reals with a decimal point
    // (640.0) and integers without one. It also escapes the quote inside strings and prints null,
    // and 0.1 comes out as its shortest text.
    EXPECT_EQ(describe(d), R"({"w": 640.0, "n": 3, "s": "a\"b", "l": [true, null]})");
    EXPECT_EQ(describe(0.1), "0.1");
}
