/*
 * Tests for loadPayload, using a temporary bundle and a FakeFactory in place of the engine.
 * BundleFixture scrambles plain property-list bytes into Contents/Resources/.stub.qtz. The tests
 * check that the factory loads Contents/PlugIns first and only then receives the unscrambled
 * bytes. They also check what comes back: nothing for a missing file or an engine that throws, and
 * a payload with no composition and empty options when the bytes hold no dictionary.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/Files.h"
#include "foundation/PropertyList.h"
#include "payload/Payload.h"
#include "payload/Unscramble.h"
#include "support/TestSupport.h"

using namespace ov::foundation;
using namespace ov::payload;
using ov::composition::Composition;
using ov::test::TempDir;

namespace {

// Stands in for the engine: records what loading asked of it.
struct FakeFactory : ov::composition::CompositionFactory {
    // Chooses what compositionWithData does: return a handle, return null, or throw.
    enum class Answer { Composition, None, Throw } answer = Answer::Composition;
    std::vector<std::string> calls;
    std::vector<std::uint8_t> received;

    void loadPlugInsInFolder(const std::string& folder) override { calls.push_back("plugins " + folder); }
    std::shared_ptr<Composition> compositionWithData(const Data& data) override {
        calls.push_back("composition");
        received.assign(data.bytes().begin(), data.bytes().end());
        if (answer == Answer::Throw) throw std::runtime_error("engine failure");
        if (answer == Answer::None) return nullptr;
        // An opaque non-null handle; loading only passes it on, never uses it.
        auto token = std::make_shared<int>(0);
        // The aliasing constructor ties the handle's lifetime to the int token, so the handle
        // stays valid for as long as the payload holds it.
        return std::shared_ptr<Composition>(token, reinterpret_cast<Composition*>(token.get()));
    }
};

// Each instance has its own temporary folder, so cases and formats never see each other's payload.
struct BundleFixture {
    TempDir dir;
    std::string root = dir.file("App");
    std::string payloadPath = root + "/Contents/Resources/.stub.qtz";

    BundleFixture() { makeDirectories(root + "/Contents/Resources"); }

    void writePayload(const std::vector<std::uint8_t>& plain) {
        // The payload is scrambled before it is written, so the tests prove that loading
        // unscrambles it.
        auto bytes = *scrambled(plain);
        ASSERT_TRUE(writeFileAtomically(payloadPath, bytes));
    }
    Bundle bundle() const { return Bundle::atPath(root); }
};

std::vector<std::uint8_t> compositionFile(const Dictionary& root, PropertyListFormat format) {
    return *writePropertyList(Value(root), format);
}

}  // namespace

TEST(Payload, LoadsCompositionAndOptionsFromTheUnscrambledBytes) {
    // A fresh fixture and factory per format keep the recorded calls to one load each.
    for (auto format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
        BundleFixture f;
        auto plain = compositionFile(Dictionary{{"rootPatch", Dictionary{}}, {"net.tarvex.ov.closable", true}}, format);
        f.writePayload(plain);
        FakeFactory factory;
        auto p = loadPayload(f.bundle(), factory);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->path, f.payloadPath);
        EXPECT_TRUE(p->composition);
        EXPECT_EQ(factory.received, plain) << "the engine sees the plain bytes";
        EXPECT_TRUE(p->options.boolean(Option::Closable));
        // The plug-ins folder must be loaded before the composition is made.
        EXPECT_EQ(factory.calls, (std::vector<std::string>{"plugins " + f.root + "/Contents/PlugIns", "composition"}));
    }
}

// Without a payload file loading fails, yet plug-ins are still loaded first.
TEST(Payload, NoPayloadFileTerminatesAfterLoadingPlugIns) {
    BundleFixture f;
    FakeFactory factory;
    EXPECT_FALSE(loadPayload(f.bundle(), factory));
    EXPECT_EQ(factory.calls, (std::vector<std::string>{"plugins " + f.root + "/Contents/PlugIns"}));
}

// The engine's exception must not escape loadPayload; it must come back as no payload.
TEST(Payload, AnEngineThatThrowsTerminates) {
    BundleFixture f;
    f.writePayload(compositionFile(Dictionary{{"a", 1}}, PropertyListFormat::Xml));
    FakeFactory factory;
    factory.answer = FakeFactory::Answer::Throw;
    EXPECT_FALSE(loadPayload(f.bundle(), factory));
}

// Bytes that are garbage, empty or an empty dictionary still give a payload, with no composition
// and empty options. Only the empty dictionary sets isDictionary.
TEST(Payload, BytesThatAreNotACompositionGoOnWithoutOne) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> plain;
    };
    std::string garbage = "definitely not a property list";
    const Case cases[] = {
        {"garbage", std::vector<std::uint8_t>(garbage.begin(), garbage.end())},
        {"empty file", {}},
        {"empty dictionary", compositionFile(Dictionary{}, PropertyListFormat::Xml)},
    };
    for (const auto& c : cases) {
        BundleFixture f;
        f.writePayload(c.plain);
        FakeFactory factory;
        factory.answer = FakeFactory::Answer::None;
        auto p = loadPayload(f.bundle(), factory);
        ASSERT_TRUE(p) << c.name;
        EXPECT_FALSE(p->composition) << c.name;
        EXPECT_TRUE(p->options.dictionary().empty()) << c.name;
        EXPECT_EQ(p->isDictionary, std::string(c.name) == "empty dictionary") << c.name;
        EXPECT_FALSE(p->options.boolean(Option::Resizable)) << c.name;
    }
    // A root that is an array holds no options either.
    BundleFixture f;
    // The factory keeps its default answer here, so only the array root leaves the options empty.
    f.writePayload(*writePropertyList(Value(Array{1, 2}), PropertyListFormat::Xml));
    FakeFactory factory;
    auto p = loadPayload(f.bundle(), factory);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->options.dictionary().empty());
}
