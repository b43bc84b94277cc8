/*
 * Checks reading and writing property lists in both the XML and binary formats. The tests cover
 * round trips of every supported kind while keeping kinds and key order, and refusal with a path
 * for values that have no property list form or are not valid UTF-8. Damaged, truncated or hostile
 * input must give an error rather than a crash: deep nesting, exponential sharing, cycles,
 * out-of-range references and embedded NULs. binaryArrays builds hand-made binary graphs for the
 * reader tests.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <random>

#include "foundation/PropertyList.h"

using namespace ov::foundation;

namespace {

// Views the string's bytes without copying, so the string must outlive the returned span.
std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Holds one value of each supported kind at its edges. These include the int64 extremes, a tiny
// negative real, a real with an integral value, markup characters and non-ASCII text, data with
// 0xff and NUL bytes, empty containers and several levels of nesting.
Value everyKind() {
    std::vector<std::uint8_t> binary{0, 1, 2, 0xff, 0};
    return Dictionary{
        {"true", true},
        {"false", false},
        {"zero", 0},
        {"negative", -5},
        {"min", std::numeric_limits<std::int64_t>::min()},
        {"max", std::numeric_limits<std::int64_t>::max()},
        {"real", 0.1},
        {"negativeReal", -1e-300},
        {"integralReal", 640.0},
        {"text", "<tag> & \"quotes\" ünïcödé ✓"},
        {"empty text", ""},
        {"data", Data(binary)},
        {"empty data", Data()},
        {"date", Date{123456789}},  // XML stores whole seconds
        {"negative date", Date{-1000}},
        {"array", Array{1, "two", Array{}, Dictionary{}}},
        {"nested", Dictionary{{"inner", Dictionary{{"deep", Array{Array{true}}}}}}},
    };
}

// A binary property list of arrays: object i holds references to `refs[i]`.
std::vector<std::uint8_t> binaryArrays(const std::vector<std::vector<std::uint32_t>>& refs) {
    // Writes only arrays, with 8-byte offsets and 4-byte references. For example, refs {{1},{}}
    // puts object 0 at offset 8 as a one-byte marker and reference 1 (5 bytes), and object 1 at
    // offset 13. The offset table starts at 14, and a 32-byte trailer follows.
    std::vector<std::uint8_t> out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint64_t> offsets;
    // Appends the n low bytes of v, most significant first.
    auto be = [&](std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    for (const auto& r : refs) {
        offsets.push_back(out.size());
        // Counts below 15 fit in the marker's low four bits. Larger counts take a full marker
        // followed by a count written in four bytes.
        if (r.size() < 15) {
            out.push_back(static_cast<std::uint8_t>(0xA0 | r.size()));
        } else {
            out.push_back(0xAF);
            out.push_back(0x12);
            be(r.size(), 4);
        }
        for (auto x : r) be(x, 4);
    }
    std::uint64_t table = out.size();
    for (auto o : offsets) be(o, 8);
    for (int i = 0; i < 6; ++i) out.push_back(0);
    out.push_back(8);  // offset size
    out.push_back(4);  // reference size
    be(refs.size(), 8);
    be(0, 8);  // top object
    be(table, 8);
    return out;
}

}  // namespace

TEST(PropertyList, EveryKindRoundTripsInBothFormats) {
    Value original = everyKind();
    for (auto format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
        std::string error;
        auto bytes = writePropertyList(original, format, &error);
        ASSERT_TRUE(bytes) << error;
        auto back = readPropertyList(*bytes);
        ASSERT_TRUE(back.value) << back.error;
        // The reader detects the format by itself, and it must match the format that was written.
        EXPECT_EQ(back.format, format);
        EXPECT_EQ(*back.value, original) << describe(*back.value);
        // Equality treats 640 and 640.0 alike; kinds must survive too.
        const Dictionary& d = *back.value->dictionary();
        EXPECT_EQ(d.find("integralReal")->kind(), Value::Kind::Real);
        EXPECT_EQ(d.find("zero")->kind(), Value::Kind::Integer);
        EXPECT_EQ(d.find("false")->kind(), Value::Kind::Boolean);
        EXPECT_EQ(d.keys(), original.dictionary()->keys()) << "order kept";
    }
}

TEST(PropertyList, KindsWithoutAPropertyListFormAreRefusedWithTheirPath) {
    const std::pair<Value, const char*> cases[] = {
        {Value(), "null"},
        {Color{1, 0, 0, 1}, "colour"},
        {Point{1, 2}, "point"},
        {Size{1, 2}, "size"},
        {Rect{}, "rect"},
        {Url{"file:///x"}, "URL"},
        {EventRef(std::make_shared<Event>()), "event"},
        {std::string("a\0b", 3), "NUL"},
        // Not UTF-8: the binary writer cut these short without a word.
        {std::string("time\xFF, 1.0)"), "UTF-8"},
        {std::string("\xC3"), "UTF-8"},              // cut inside a sequence
        {std::string("\xC0\xAF"), "UTF-8"},          // overlong "/"
        {std::string("\xED\xA0\x80"), "UTF-8"},      // a surrogate
        {std::string("\xF4\x90\x80\x80"), "UTF-8"},  // past U+10FFFF
        {Dictionary{{"k\xFE", 1}}, "UTF-8"},
    };
    // Each bad value is wrapped two levels deep. The error must name both the kind and the path
    // outer[1], and hasPropertyListForm must agree with the writer.
    for (const auto& [value, word] : cases) {
        Value wrapped = Dictionary{{"outer", Array{1, value}}};
        std::string error;
        EXPECT_FALSE(writePropertyList(wrapped, PropertyListFormat::Binary, &error)) << word;
        EXPECT_NE(error.find(word), std::string::npos) << error;
        EXPECT_NE(error.find("outer[1]"), std::string::npos) << error;
        EXPECT_FALSE(hasPropertyListForm(wrapped));
    }
    EXPECT_TRUE(hasPropertyListForm(everyKind()));
}

TEST(PropertyList, TextInEveryUtf8LengthSurvivesBothFormats) {
    // The texts use UTF-8 sequences of one to four bytes. Each is used both as a key and as a
    // value.
    const std::string texts[] = {"plain", "caf\xC3\xA9", "\xE2\x82\xAC \xEF\xBF\xBD", "\xF0\x9F\x8E\xA8 \xF4\x8F\xBF\xBF"};
    for (const auto& text : texts) {
        Value value = Dictionary{{text, text}};
        for (auto format : {PropertyListFormat::Binary, PropertyListFormat::Xml}) {
            auto bytes = writePropertyList(value, format);
            ASSERT_TRUE(bytes) << text;
            auto back = readPropertyList(*bytes);
            ASSERT_TRUE(back.value) << back.error;
            EXPECT_EQ(*back.value, value) << text;
        }
    }
}

TEST(PropertyList, MalformedInputGivesAnErrorNotACrash) {
    const std::string cases[] = {
        "",
        "hello",
        "<?xml version=\"1.0\"?><plist><dict><key>a</key>",
        "<plist version=\"1.0\"><dict><key>a</key><integer>zz</integer></dict></plist>",
        "<plist><array><string>unclosed</array></plist>",
        "<plist><dict><key>k</key></dict></plist>",
        "bplist00",
        std::string("bplist00\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 40),
        std::string(1000, '<'),
    };
    // Some of these inputs may read. The rule checked is only that a failed read carries an error;
    // the empty and "hello" inputs must fail outright.
    for (const auto& text : cases) {
        auto r = readPropertyList(bytesOf(text));
        if (!r.value) {
            EXPECT_FALSE(r.error.empty()) << text;
        }
    }
    EXPECT_FALSE(readPropertyList(bytesOf("")).value);
    EXPECT_FALSE(readPropertyList(bytesOf("hello")).value);
}

TEST(PropertyList, AnXmlFileCutBeforeItsEndIsRefused) {
    const std::string whole = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><integer>1</integer></dict></plist>";
    EXPECT_TRUE(readPropertyList(bytesOf(whole)).value);
    EXPECT_TRUE(readPropertyList(bytesOf(whole + "\n  \n")).value) << "trailing white space is fine";
    // Cutting 1, 2 or 8 bytes damages the closing tag, and the error must mention </plist>.
    // Trailing white space after the tag is still accepted.
    for (std::size_t cut : {1u, 2u, 8u}) {
        auto r = readPropertyList(bytesOf(whole.substr(0, whole.size() - cut)));
        EXPECT_FALSE(r.value) << "cut " << cut;
        EXPECT_NE(r.error.find("</plist>"), std::string::npos) << r.error;
    }
}

// Unlike XML's whole seconds, binary dates keep quarters and halves of a second, including before
// the reference date.
TEST(PropertyList, BinaryDatesKeepFractionsOfASecond) {
    for (double t : {-1000.25, 0.5, 1e6 + 0.125}) {
        auto bytes = writePropertyList(Value(Date{t}), PropertyListFormat::Binary);
        EXPECT_EQ(*readPropertyList(*bytes).value, Value(Date{t})) << t;
    }
}

TEST(PropertyList, RealsReadTheSameUnderADecimalCommaLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    std::string saved = previous ? previous : "C";
    // The test is skipped before any change if the locale is missing, so the saved locale only
    // needs restoring after a change.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale here";
    auto bytes = writePropertyList(Value(Dictionary{{"x", 0.5}, {"y", 1.25}}), PropertyListFormat::Xml);
    auto back = readPropertyList(*bytes);
    // The locale is restored before any assertion, because a failed ASSERT returns early and would
    // otherwise leave the comma locale in place for later tests.
    std::setlocale(LC_ALL, saved.c_str());
    std::string text(bytes->begin(), bytes->end());
    EXPECT_NE(text.find("<real>0.5</real>"), std::string::npos) << text;
    ASSERT_TRUE(back.value);
    EXPECT_EQ(*back.value, Value(Dictionary{{"x", 0.5}, {"y", 1.25}}));
}

TEST(PropertyList, BinaryGraphsThatWouldExhaustTheReaderAreRefused) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::uint32_t>> refs;
        const char* says;
    };
    // chain is 100000 arrays, each holding the next. In doubling, each of 64 arrays refers to the
    // next one twice, so a full expansion would copy the innermost array 2^63 times. cycle is two
    // arrays that refer to each other, and outside refers to object 7 in a one-object table.
    std::vector<std::vector<std::uint32_t>> chain(100000), doubling(64), cycle{{1}, {0}}, outside{{7}};
    for (std::uint32_t i = 0; i + 1 < chain.size(); ++i) chain[i] = {i + 1};
    for (std::uint32_t i = 0; i + 1 < doubling.size(); ++i) doubling[i] = {i + 1, i + 1};
    const Case cases[] = {
        {"100000-deep chain", chain, "nesting"},
        {"2^63 copies of a shared subtree", doubling, "expands"},
        {"cycle", cycle, "cycle"},
        {"reference past the table", outside, "reference"},
    };
    for (const auto& c : cases) {
        auto r = readPropertyList(binaryArrays(c.refs));
        EXPECT_FALSE(r.value) << c.name;
        EXPECT_NE(r.error.find(c.says), std::string::npos) << c.name << ": " << r.error;
    }
    // A modest shared structure is fine.
    std::vector<std::vector<std::uint32_t>> shared{{1, 1, 1}, {}};
    auto ok = readPropertyList(binaryArrays(shared));
    ASSERT_TRUE(ok.value) << ok.error;
    EXPECT_EQ(*ok.value, Value(Array{Array{}, Array{}, Array{}}));
}

// Closing tags inside the comment and the CDATA section must not count against depth. The 200000
// real opening tags that follow must still be refused for nesting.
TEST(PropertyList, XmlNestingCannotHideBehindComments) {
    std::string xml = "<plist version=\"1.0\"><!--";
    for (int i = 0; i < 200000; ++i) xml += "</array>";
    xml += "--><![CDATA[</dict>]]>";
    for (int i = 0; i < 200000; ++i) xml += "<array>";
    for (int i = 0; i < 200000; ++i) xml += "</array>";
    xml += "</plist>";
    auto r = readPropertyList(bytesOf(xml));
    EXPECT_FALSE(r.value);
    EXPECT_NE(r.error.find("nesting"), std::string::npos) << r.error;

    // A tag inside a comment is ignored, so the dictionary after it parses normally.
    auto commented = readPropertyList(bytesOf("<plist version=\"1.0\"><!-- <array> --><dict><key>a</key><integer>1</integer></dict></plist>"));
    ASSERT_TRUE(commented.value) << commented.error;
    EXPECT_EQ(*commented.value, Value(Dictionary{{"a", 1}}));
}

TEST(PropertyList, Utf16TextWithANulIsRefused) {
    // { "\u00e9\0d": "x" } in the binary format; the library alone aborts on it.
    const std::vector<std::uint8_t> nulKey{
        0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd1, 0x01, 0x02, 0x63, 0x00, 0xe9, 0x00, 0x00, 0x00, 0x64,
        0x51, 0x78, 0x08, 0x0b, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x14};
    auto r = readPropertyList(nulKey);
    EXPECT_FALSE(r.value);
    EXPECT_NE(r.error.find("NUL"), std::string::npos) << r.error;

    // The same shape without the NUL reads.
    auto ok = nulKey;
    // Changing one byte removes the NUL, and the key then reads as the text checked below.
    ok[15] = 0x41;
    auto r2 = readPropertyList(ok);
    ASSERT_TRUE(r2.value) << r2.error;
    EXPECT_TRUE(r2.value->dictionary()->contains("\xc3\xa9" "Ad"));
}

// Positions 0, 9 and 21 are the first, a middle and the last character of the 22-character text.
// The binary writer stores this ASCII text as is, so search finds it in the output.
TEST(PropertyList, AsciiTextWithANulIsRefusedNotCut) {
    // The library would read "lfo.value -> bg.color\0" as the valid
    // connection without its NUL.
    for (std::size_t at : {std::size_t(0), std::size_t(9), std::size_t(21)}) {
        std::string text = "lfo.value -> bg.colorX";
        auto bytes = *writePropertyList(Dictionary{{"connection", text}}, PropertyListFormat::Binary);
        auto found = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
        ASSERT_NE(found, bytes.end());
        *(found + static_cast<std::ptrdiff_t>(at)) = 0;
        auto r = readPropertyList(bytes);
        EXPECT_FALSE(r.value) << at;
        EXPECT_NE(r.error.find("NUL"), std::string::npos) << r.error;
    }
}

TEST(PropertyList, DeepNestingIsRefusedInBothFormats) {
    std::string xml = "<plist version=\"1.0\">";
    for (int i = 0; i < 100000; ++i) xml += "<array>";
    for (int i = 0; i < 100000; ++i) xml += "</array>";
    xml += "</plist>";
    auto r = readPropertyList(bytesOf(xml));
    EXPECT_FALSE(r.value);
    EXPECT_NE(r.error.find("nesting"), std::string::npos) << r.error;

    // Array{} wrapped 2000 times makes 2001 levels. The binary writer accepts this, but the reader
    // must refuse it.
    Value deep = Array{};
    for (int i = 0; i < 2000; ++i) deep = Array{deep};
    auto bin = writePropertyList(deep, PropertyListFormat::Binary);
    ASSERT_TRUE(bin);
    auto rb = readPropertyList(*bin);
    EXPECT_FALSE(rb.value);
}

TEST(PropertyList, RandomlyDamagedFilesNeverCrashTheReader) {
    // Flip, drop and truncate bytes of valid files of both formats.
    std::mt19937 rng(20261212);
    for (auto format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
        auto good = *writePropertyList(everyKind(), format);
        // Each round makes one to eight edits to a fresh copy of the valid file: overwrite a byte,
        // delete a byte, or truncate at a random position. Editing stops early if the copy
        // empties, and the fixed seed makes the runs repeatable.
        for (int round = 0; round < 3000; ++round) {
            auto bytes = good;
            int edits = 1 + static_cast<int>(rng() % 8);
            for (int e = 0; e < edits && !bytes.empty(); ++e) {
                std::size_t at = rng() % bytes.size();
                switch (rng() % 3) {
                case 0: bytes[at] = static_cast<std::uint8_t>(rng()); break;
                case 1: bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at)); break;
                case 2: bytes.resize(at); break;
                }
            }
            auto r = readPropertyList(bytes);
            // Each damaged file must either read or give an error message; an empty error counts
            // as a failure.
            EXPECT_TRUE(r.value || !r.error.empty());
        }
    }
}
