// The engine without drawing: loading, evaluation, conversions, iterators.

#include <gtest/gtest.h>

#include <cmath>

#include "composition/EngineSupport.h"
#include "composition/Macro.h"
#include "composition/Registry.h"
#include "composition/Types.h"

using namespace ov::composition;
using namespace ov::foundation;
using ov::test::loadRootPatch;
using ov::test::recorded;

namespace {

// Renders `frames` frames of a loaded composition without GL.
std::unique_ptr<MacroPatch> run(const Composition& c, int frames, double time = 0) {
    // Builds a fresh instance on each call. Frame i runs at time + i seconds under a new epoch.
    // The arguments dictionary outlives the loop that points at it.
    auto root = c.instantiate();
    RenderState state;
    Dictionary arguments;
    state.arguments = &arguments;
    for (int i = 0; i < frames; ++i) {
        state.time = time + i;
        root->evaluate(state, state.nextEpoch());
    }
    return root;
}

class Engine : public ::testing::Test {
protected:
    // Registers the test patches and clears the record before each test, since recorded() is
    // shared by the whole process.
    void SetUp() override {
        ov::test::registerTestPatches();
        recorded() = {};
    }
};

}  // namespace

TEST(PortConversion, AsAUserExpects) {
    struct Case {
        const char* name;
        Value from;
        PortType to;
        Value expected;
    };
    // The smallest Image the table needs: a 1x1 size and nothing else.
    struct OnePixel : Image {
        int pixelsWide() const override { return 1; }
        int pixelsHigh() const override { return 1; }
    };
    auto image = std::make_shared<OnePixel>();
    // Each case gives an input, a target port type and the expected value. For example, 2.6 to
    // Index rounds to 3, while negative values and NaN become 0.
    const Case cases[] = {
        {"number to index rounds", 2.6, PortType::Index, std::int64_t{3}},
        {"negative to index is 0", -4.0, PortType::Index, std::int64_t{0}},
        {"NaN to index is 0", std::nan(""), PortType::Index, std::int64_t{0}},
        {"boolean to number", true, PortType::Number, 1.0},
        {"text to number", " 2.5 ", PortType::Number, 2.5},
        {"unreadable text to number", "abc", PortType::Number, 0.0},
        {"number to boolean", 0.25, PortType::Boolean, true},
        {"zero to boolean", 0, PortType::Boolean, false},
        {"text false to boolean", "false", PortType::Boolean, false},
        {"text to boolean", "yes", PortType::Boolean, true},
        {"integer to text", 42, PortType::String, "42"},
        {"integral real to text", 3.0, PortType::String, "3"},
        {"real to text", 0.5, PortType::String, "0.5"},
        {"boolean to text", true, PortType::String, "true"},
        {"four numbers to colour", Array{1, 0.5, 0, 0.25}, PortType::Color, Color{1, 0.5, 0, 0.25}},
        {"three numbers to opaque colour", Array{0, 0, 1}, PortType::Color, Color{0, 0, 1, 1}},
        {"grey level to colour", 0.5, PortType::Color, Color{0.5, 0.5, 0.5, 1}},
        {"named components to colour", Dictionary{{"red", 1}, {"alpha", 0.5}}, PortType::Color, Color{1, 0, 0, 0.5}},
        {"text to colour is the default", "red", PortType::Color, Color{0, 0, 0, 1}},
        {"number to structure wraps", 7, PortType::Structure, Array{7}},
        {"text to image is none", "x.png", PortType::Image, Value()},
        {"image stays", ImageRef(image), PortType::Image, ImageRef(image)},
        {"anything through virtual", Dictionary{{"a", 1}}, PortType::Virtual, Dictionary{{"a", 1}}},
    };
    for (const auto& c : cases) {
        Value v = convertValue(c.from, c.to);
        EXPECT_EQ(v, c.expected) << c.name << ": got " << v;
        // A non-null expectation must match in kind as well as value, so an index must come out as
        // an int64. A null expectation has no kind to compare.
        if (!c.expected.isNull()) {
            EXPECT_EQ(v.kind(), c.expected.kind()) << c.name;
        }
    }
    Dictionary big{{"k", 1}};
    // A dictionary converted to a structure must keep the same storage rather than a copy.
    EXPECT_TRUE(convertValue(big, PortType::Structure).dictionary()->sharesStorageWith(big)) << "no copy";
}

TEST_F(Engine, StructuralErrorsRefuseTheCompositionNamingTheNode) {
    struct Case {
        const char* name;
        std::string body;
        std::string says;
    };
    // Two TestProcessor nodes, a and b, each with a numeric in and out, on which the connection
    // cases build.
    const std::string two = "<key>nodes</key><array>"
                            "<dict><key>id</key><string>a</string><key>class</key><string>TestProcessor</string></dict>"
                            "<dict><key>id</key><string>b</string><key>class</key><string>TestProcessor</string></dict>"
                            "</array>";
    // Each body must be refused, and some error must contain the given text. The first case also
    // checks the node's path, rootPatch/x.
    const Case cases[] = {
        {"unknown class", "<key>nodes</key><array><dict><key>id</key><string>x</string><key>class</key><string>Sprit</string></dict></array>",
         "rootPatch/x: unknown class \"Sprit\""},
        {"missing id", "<key>nodes</key><array><dict><key>class</key><string>Clear</string></dict></array>", "\"id\""},
        {"same id twice", "<key>nodes</key><array><dict><key>id</key><string>x</string><key>class</key><string>Clear</string></dict>"
                          "<dict><key>id</key><string>x</string><key>class</key><string>Clear</string></dict></array>",
         "two nodes are called \"x\""},
        {"cycle", two + "<key>connections</key><array><string>a.out -> b.in</string><string>b.out -> a.in</string></array>",
         "cycle: a -> b -> a"},
        {"self loop", two + "<key>connections</key><array><string>a.out -> a.in</string></array>", "cycle: a -> a"},
        {"no such node", two + "<key>connections</key><array><string>c.out -> b.in</string></array>", "no node \"c\""},
        {"no such output", two + "<key>connections</key><array><string>a.outt -> b.in</string></array>", "no output \"outt\""},
        {"input connected twice", two + "<key>connections</key><array><string>a.out -> b.in</string><string>a.out -> b.in</string></array>",
         "connected twice"},
        {"bad connection text", two + "<key>connections</key><array><string>a.out b.in</string></array>", "node.output -> node.input"},
        {"constant for a missing input", "<key>nodes</key><array><dict><key>id</key><string>x</string><key>class</key><string>Clear</string>"
                                         "<key>inputs</key><dict><key>colour</key><integer>1</integer></dict></dict></array>",
         "no input \"colour\""},
        {"published twice", two + "<key>publishedInputs</key><array><dict><key>key</key><string>k</string><key>port</key><string>a.in</string></dict>"
                                  "<dict><key>key</key><string>k</string><key>port</key><string>b.in</string></dict></array>",
         "exists already"},
        {"a port that is no text", two + "<key>publishedInputs</key><array><dict><key>key</key><string>k</string>"
                                         "<key>port</key><integer>5</integer></dict></array>",
         "\"port\" must be text"},
        {"ports that are no text", two + "<key>publishedInputs</key><array><dict><key>key</key><string>k</string>"
                                         "<key>ports</key><array><string>a.in</string><real>1</real></array></dict></array>",
         "each of \"ports\" must be text"},
        {"nodes in a non-macro", "<key>nodes</key><array><dict><key>id</key><string>x</string><key>class</key><string>Clear</string>"
                                 "<key>nodes</key><array/></dict></array>",
         "\"nodes\" is not allowed"},
    };
    for (const auto& c : cases) {
        auto report = loadRootPatch(c.body);
        EXPECT_FALSE(report.composition) << c.name;
        std::string all;
        // The errors are joined with newlines so one search covers all of them.
        for (const auto& e : report.errors) all += e + "\n";
        EXPECT_NE(all.find(c.says), std::string::npos) << c.name << ":\n" << all;
    }
}

TEST_F(Engine, GarbageIsNeverAComposition) {
    // Empty text, text that is no plist, a plist whose root is an array, a root without rootPatch,
    // a rootPatch that is no dictionary, and protocols that are no array.
    const std::string cases[] = {
        "", "garbage", "<plist><array/></plist>", ov::test::plistDocument("<key>name</key><string>no graph</string>"),
        ov::test::plistDocument("<key>rootPatch</key><string>x</string>"),
        ov::test::plistDocument("<key>rootPatch</key><dict/><key>protocols</key><string>p</string>"),
    };
    for (const auto& text : cases) {
        // Stderr is captured around each load so the test can require exactly one logged line per
        // rejected input.
        testing::internal::CaptureStderr();
        auto c = Composition::compositionWithData(Data(text.data(), text.size()));
        std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(c) << text;
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << "one line: " << logged;
    }
}

TEST_F(Engine, PublishedPortsProtocolsAndAttributesInFileOrder) {
    // zeta publishes p.in with a name, a range and a default of 4. The protocol input has no port
    // and only a structure type, and alpha publishes p.out.
    auto report = loadRootPatch(
        "<key>nodes</key><array><dict><key>id</key><string>p</string><key>class</key><string>TestProcessor</string></dict></array>"
        "<key>publishedInputs</key><array>"
        "<dict><key>key</key><string>zeta</string><key>port</key><string>p.in</string><key>name</key><string>Zeta</string>"
        "<key>min</key><real>0</real><key>max</key><real>10</real><key>default</key><real>4</real></dict>"
        "<dict><key>key</key><string>_protocolInput_NSWindow</string><key>type</key><string>structure</string></dict>"
        "</array>"
        "<key>publishedOutputs</key><array><dict><key>key</key><string>alpha</string><key>port</key><string>p.out</string></dict></array>"
        "<key>userInfo</key><dict><key>note</key><string>kept</string></dict>",
        "<key>protocols</key><array><string>net.tarvex.OvreliaApplication</string></array>");
    ASSERT_TRUE(report.composition) << report.errors.front();
    const Composition& c = *report.composition;
    EXPECT_EQ(c.protocols(), std::vector<std::string>{"net.tarvex.OvreliaApplication"});
    // Keys come back in the order the file lists them, not sorted, so zeta comes before the
    // protocol input.
    EXPECT_EQ(c.inputKeys(), (std::vector<std::string>{"zeta", "_protocolInput_NSWindow"}));
    EXPECT_EQ(c.outputKeys(), std::vector<std::string>{"alpha"});
    EXPECT_EQ(*c.attributes().find("zeta"), Value(Dictionary{{std::string(QCPortAttributeTypeKey), "number"},
                                                             {std::string(QCPortAttributeNameKey), "Zeta"},
                                                             {std::string(QCPortAttributeMinimumValueKey), 0.0},
                                                             {std::string(QCPortAttributeMaximumValueKey), 10.0},
                                                             {std::string(QCPortAttributeDefaultValueKey), 4.0}}));
    EXPECT_EQ(*c.attributes().find("_protocolInput_NSWindow")->dictionary()->find(QCPortAttributeTypeKey),
              Value(QCPortTypeStructure));

    auto root = run(c, 1);
    // After one frame the default 4 has passed from p's in to its out, and so to the published
    // alpha.
    EXPECT_EQ(*root->output("alpha")->value().number(), 4.0) << "default flows through";
    EXPECT_EQ(*root->userInfo().find("note"), Value("kept"));
    // userInfo can still be written after instantiation and then reports the new key.
    root->userInfo().set(".options", Dictionary{{"compositionURL", Url::fileURLWithPath("/x")}});
    EXPECT_TRUE(root->userInfo().contains(".options"));
}

TEST_F(Engine, AProcessorRunsOncePerFrameAndOnlyWhenItsInputsChange) {
    auto report = loadRootPatch(
        "<key>nodes</key><array>"
        "<dict><key>id</key><string>p</string><key>class</key><string>TestProcessor</string></dict>"
        "<dict><key>id</key><string>r1</string><key>class</key><string>TestRecorder</string></dict>"
        "<dict><key>id</key><string>r2</string><key>class</key><string>TestRecorder</string></dict>"
        "</array><key>connections</key><array><string>p.out -> r1.value</string><string>p.out -> r2.value</string></array>"
        "<key>publishedInputs</key><array><dict><key>key</key><string>in</string><key>port</key><string>p.in</string></dict></array>");
    ASSERT_TRUE(report.composition);
    auto root = report.composition->instantiate();
    RenderState state;
    auto frame = [&] { root->evaluate(state, state.nextEpoch()); };
    frame();
    // Both recorders read p.out in the same frame, yet p runs only once.
    EXPECT_EQ(recorded().processorRuns, 1) << "two consumers, one run";
    frame();
    frame();
    EXPECT_EQ(recorded().processorRuns, 1) << "nothing changed";
    root->input("in")->setValue(5);
    frame();
    EXPECT_EQ(recorded().processorRuns, 2);
    // Four frames with two recorders each give 8 values. The last is the 5 set before the fourth
    // frame.
    EXPECT_EQ(recorded().values.size(), 8u) << "consumers run every frame";
    EXPECT_EQ(recorded().values.back(), Value(5.0));
    // The integer 5 from before and the real 5.0 compare equal, so the run count stays at 2.
    root->input("in")->setValue(5.0);
    frame();
    EXPECT_EQ(recorded().processorRuns, 2) << "an equal value is no change";
}

TEST_F(Engine, IteratorRunsItsPatchesOncePerIndex) {
    // %COUNT% and %FAIL% are placeholders that make() fills with the iterator's count and the
    // recorder's failAt.
    const std::string body =
        "<key>nodes</key><array><dict><key>id</key><string>loop</string><key>class</key><string>Iterator</string>"
        "<key>inputs</key><dict><key>count</key><integer>%COUNT%</integer></dict>"
        "<key>nodes</key><array>"
        "<dict><key>id</key><string>vars</string><key>class</key><string>IteratorVariables</string></dict>"
        "<dict><key>id</key><string>rec</string><key>class</key><string>TestRecorder</string>"
        "<key>inputs</key><dict><key>failAt</key><integer>%FAIL%</integer></dict></dict>"
        "</array><key>connections</key><array><string>vars.currentIndex -> rec.value</string></array>"
        "</dict></array>";
    auto make = [&](int count, int failAt) {
        std::string b = body;
        // 7 and 6 are the lengths of "%COUNT%" and "%FAIL%", so each placeholder is replaced
        // whole.
        b.replace(b.find("%COUNT%"), 7, std::to_string(count));
        b.replace(b.find("%FAIL%"), 6, std::to_string(failAt));
        auto report = loadRootPatch(b);
        EXPECT_TRUE(report.composition) << (report.errors.empty() ? "" : report.errors.front());
        return report.composition;
    };

    auto three = make(3, -1);
    auto root = run(*three, 2);
    // Two frames with a count of 3 record the indices 0, 1 and 2 twice, in order.
    EXPECT_EQ(recorded().values, (std::vector<Value>{0, 1, 2, 0, 1, 2}));

    recorded() = {};
    auto zero = make(0, -1);
    auto rootZero = zero->instantiate();
    RenderState s;
    // A count of 0 never runs the inner patches and still reports success.
    EXPECT_TRUE(rootZero->evaluate(s, s.nextEpoch())) << "count 0 succeeds";
    EXPECT_TRUE(recorded().values.empty());

    recorded() = {};
    auto failing = make(5, 2);
    auto rootFail = failing->instantiate();
    RenderState f;
    // With failAt 2 and a count of 5, the recorder stores index 2 and then returns false. The
    // iterator stops there and fails the frame.
    EXPECT_FALSE(rootFail->evaluate(f, f.nextEpoch()));
    EXPECT_EQ(recorded().values, (std::vector<Value>{0, 1, 2})) << "stops at the failing index";
    auto* iterator = dynamic_cast<QCIterator*>(rootFail->child("loop"));
    ASSERT_TRUE(iterator);
    // The iterator's own index is left at the failing index, 2.
    EXPECT_EQ(*static_cast<std::uint32_t*>(iterator->instanceVariable("_currentIndex")), 2u);
}

TEST_F(Engine, ALongChainLoadsAndACycleAtItsEndIsNamed) {
    // 20,000 processors in a chain, then closed into a loop: the cycle check
    // walks it without recursing once per link, and names every link.
    const int n = 20000;
    std::string nodes, connections;
    for (int i = 0; i < n; ++i) {
        nodes += "<dict><key>id</key><string>p" + std::to_string(i) + "</string><key>class</key><string>TestProcessor</string></dict>";
        // Links p(i).out to p(i+1).in for every node but the last, giving 19,999 connections and
        // no loop.
        if (i + 1 < n) connections += "<string>p" + std::to_string(i) + ".out -> p" + std::to_string(i + 1) + ".in</string>";
    }
    auto chain = loadRootPatch("<key>nodes</key><array>" + nodes + "</array><key>connections</key><array>" + connections + "</array>");
    EXPECT_TRUE(chain.composition) << (chain.errors.empty() ? "" : chain.errors.front());
    // The last feeds the first: one loop through the whole chain.
    std::string loop = "<string>p" + std::to_string(n - 1) + ".out -> p0.in</string>";
    auto cyclic = loadRootPatch("<key>nodes</key><array>" + nodes + "</array><key>connections</key><array>" + connections + loop + "</array>");
    ASSERT_FALSE(cyclic.composition);
    std::string all;
    for (const auto& e : cyclic.errors) all += e;
    // From each node to the one feeding it.
    EXPECT_NE(all.find("connections form a cycle: p0 -> p19999 -> p19998 -> "), std::string::npos) << all.substr(0, 200);
    EXPECT_NE(all.find("p2 -> p1 -> p0"), std::string::npos) << all.substr(all.size() > 200 ? all.size() - 200 : 0);
}

TEST_F(Engine, AFrameRunsABoundedNumberOfIterations) {
    const std::string nested =
        "<key>nodes</key><array><dict><key>id</key><string>outer</string><key>class</key><string>Iterator</string>"
        "<key>inputs</key><dict><key>count</key><integer>%OUTER%</integer></dict><key>nodes</key><array>"
        "<dict><key>id</key><string>inner</string><key>class</key><string>Iterator</string>"
        "<key>inputs</key><dict><key>count</key><integer>%INNER%</integer></dict><key>nodes</key><array>"
        "<dict><key>id</key><string>rec</string><key>class</key><string>TestRecorder</string></dict>"
        "</array></dict></array></dict></array>";
    struct Case {
        std::int64_t outer, inner;
        std::size_t runs;
    };
    // 10 x 10 gives 100 runs, which fit the budget. For larger products, each outer iteration
    // started spends one unit of kIterationsPerFrame. Recorder runs then fall short of the budget
    // by the number of outer iterations started: 1 in the first case and 100 in the second.
    const Case cases[] = {
        {1, 4294967295, kIterationsPerFrame - 1},  // the outer iteration takes one
        {1000, 1000, kIterationsPerFrame - 100},   // each outer iteration takes one of the budget too
        {10, 10, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.outer) + " x " + std::to_string(c.inner));
        std::string b = nested;
        b.replace(b.find("%OUTER%"), 7, std::to_string(c.outer));
        // Both placeholders are 7 characters long.
        b.replace(b.find("%INNER%"), 7, std::to_string(c.inner));
        auto report = loadRootPatch(b);
        ASSERT_TRUE(report.composition);
        recorded() = {};
        auto root = report.composition->instantiate();
        RenderState state;
        testing::internal::CaptureStderr();
        // Running out of the budget cuts the frame short but does not fail it.
        EXPECT_TRUE(root->evaluate(state, state.nextEpoch())) << "the frame goes on";
        std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(recorded().values.size(), c.runs);
        // The limit must be logged only when outer times inner exceeds the budget. Within it,
        // stderr stays empty.
        if (c.outer * c.inner > std::int64_t(kIterationsPerFrame)) {
            EXPECT_NE(logged.find("at most 100000 iterations"), std::string::npos) << logged;
        } else {
            EXPECT_TRUE(logged.empty()) << logged;
        }
    }
}

TEST_F(Engine, MacrosPublishTheirChildrensPorts) {
    // Values flow from the published outer input to group.x, then p.in and p.out, and through
    // group.y to rec.value.
    auto report = loadRootPatch(
        "<key>nodes</key><array>"
        "<dict><key>id</key><string>group</string><key>class</key><string>Macro</string>"
        "<key>nodes</key><array><dict><key>id</key><string>p</string><key>class</key><string>TestProcessor</string></dict></array>"
        "<key>publishedInputs</key><array><dict><key>key</key><string>x</string><key>port</key><string>p.in</string></dict></array>"
        "<key>publishedOutputs</key><array><dict><key>key</key><string>y</string><key>port</key><string>p.out</string></dict></array>"
        "</dict>"
        "<dict><key>id</key><string>rec</string><key>class</key><string>TestRecorder</string></dict>"
        "</array><key>connections</key><array><string>group.y -> rec.value</string></array>"
        "<key>publishedInputs</key><array><dict><key>key</key><string>outer</string><key>port</key><string>group.x</string></dict></array>");
    ASSERT_TRUE(report.composition) << report.errors.front();
    auto root = report.composition->instantiate();
    RenderState s;
    root->input("outer")->setValue(9);
    root->evaluate(s, s.nextEpoch());
    root->input("outer")->setValue(11);
    root->evaluate(s, s.nextEpoch());
    // Each frame records the value set just before it, as a real, because the processor reads its
    // input as a number.
    EXPECT_EQ(recorded().values, (std::vector<Value>{9.0, 11.0}));
}
