// ISF shaders: reading headers, the GLSL around the author's code, pass
// targets, events, imported images and the composition a shader file packs as.

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <filesystem>

#include "composition/GL.h"
#include "composition/HeadlessContext.h"
#include "composition/ImageBuffer.h"
#include "composition/IsfComposition.h"
#include "composition/IsfDocument.h"
#include "composition/IsfRenderer.h"
#include "composition/IsfSource.h"
#include "composition/Registry.h"
#include "composition/Renderer.h"
#include "foundation/Files.h"
#include "foundation/PropertyList.h"
#include "support/Golden.h"
#include "support/IsfCorpus.h"
#include "support/TestSupport.h"

using namespace ov::composition;
using namespace ov::foundation;
using ov::test::TempDir;
using ov::test::writeText;

namespace {

// Parses as "test.fs" with the given vertex source. A failed parse is recorded as a test failure
// carrying the parser's error and is then thrown, so callers use the document unchecked and the
// test stops there.
IsfDocument parseOrFail(const std::string& source, const std::string& vertex = "") {
    std::string error;
    auto d = IsfDocument::parse(source, vertex, "test.fs", &error);
    EXPECT_TRUE(d) << error;
    if (!d) throw std::runtime_error(error);
    return *d;
}

// Returns the parser's error text, or the marker "(parsed)" when the source was accepted, so a
// case that wrongly parses fails its substring check with a readable message.
std::string parseError(const std::string& source) {
    std::string error;
    auto d = IsfDocument::parse(source, "", "test.fs", &error);
    return d ? "(parsed)" : error;
}

std::string shader(const std::string& header, const std::string& body = "void main() { gl_FragColor = vec4(1.0); }") {
    return "/*" + header + "*/\n" + body + "\n";
}

// A headless context with the renderer's shared objects, drawing into its framebuffer.
struct Gl {
    // Declared before resources, so the context is destroyed after the objects that live in it.
    std::unique_ptr<HeadlessContext> context;
    std::unique_ptr<GLResources> resources;
    RenderState state;

    // Creates a w by h context, throws with its error if that fails, then points the render state
    // at the context's framebuffer at full size.
    explicit Gl(int w = 64, int h = 32) {
        std::string error;
        context = HeadlessContext::create(w, h, &error);
        if (!context) throw std::runtime_error(error);
        resources = std::make_unique<GLResources>();
        resize(w, h);
    }
    // The context is made current first so the GL objects that resources deletes are deleted in
    // this context; the context itself goes afterwards with the members.
    ~Gl() {
        context->makeCurrent();
        resources.reset();  // with the textures of images dropped meanwhile
    }
    // Changes only the size the renderer is told. The context keeps its framebuffer, so a smaller
    // size draws into part of it.
    void resize(int w, int h) {
        state.context = context.get();
        state.resources = resources.get();
        state.framebuffer = context->framebuffer();
        state.width = w;
        state.height = h;
    }
    // Binds the state's framebuffer and clears it to transparent black, so what a later pixel()
    // reads came from the next render.
    void clear() {
        glBindFramebuffer(GL_FRAMEBUFFER, state.framebuffer);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // Rows of the read image are taken top-down, 4 bytes a pixel, with the drawn area in the last
    // state.height rows. For a 48x32 context drawing 48x16, top is 16, so pixel(10, 8) reads image
    // row 24.
    std::array<int, 4> pixel(int x, int y) {  // y from the top of the drawn area
        auto image = context->readPixels();
        int top = context->drawableHeight() - state.height;
        const auto* p = &image->pixels()[(static_cast<std::size_t>(top + y) * image->pixelsWide() + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

// The document is copied into a shared pointer. With errorOut the error goes back to the caller,
// who decides whether failure is expected; without it a null renderer is a test failure. Either
// way the null is returned.
std::unique_ptr<IsfRenderer> makeRenderer(const IsfDocument& d, std::string* errorOut = nullptr) {
    std::string error;
    auto r = IsfRenderer::create(std::make_shared<IsfDocument>(d), {}, "test.fs", "test.vs", error);
    if (errorOut) *errorOut = error;
    else EXPECT_TRUE(r) << error;
    return r;
}

// The values a renderer takes for a document's inputs at their defaults.
std::vector<Value> defaults(const IsfDocument& d) {
    std::vector<Value> out;
    // shaderValue maps each port default to what the shader sees, so a long's default choice index
    // becomes its listed value.
    for (const auto& in : d.inputs()) out.push_back(in.shaderValue(in.portDeclaration().defaultValue));
    return out;
}

// Creates through the "ISF" class of the shared registry. Creation itself can fail, for instance
// on an imported image that leaves its folder, with the reason in error.
std::unique_ptr<Patch> makePatch(const PatchContext& c, std::string& error) {
    return GFNodeManager::shared().patchClass("ISF")->create(c, error);
}

}  // namespace

// ---------------------------------------------------------------- headers

TEST(IsfHeader, InputsBecomePortsWithTheirAttributes) {
    // The header uses every input TYPE; the rows below give the port each one becomes.
    auto d = parseOrFail(shader(R"({
        "ISFVSN": "2", "DESCRIPTION": "all kinds", "CREDIT": "us", "CATEGORIES": ["Test"],
        "INPUTS": [
            {"NAME": "amount", "TYPE": "float", "MIN": 0, "MAX": 2.5, "DEFAULT": 0.75, "LABEL": "Amount"},
            {"NAME": "floor", "TYPE": "float", "MIN": 1, "MAX": 3},
            {"NAME": "on", "TYPE": "bool", "DEFAULT": 1},
            {"NAME": "mode", "TYPE": "long", "VALUES": [-1, 0, 5], "LABELS": ["Back", "Still"], "DEFAULT": 5},
            {"NAME": "steps", "TYPE": "long", "MIN": -2, "MAX": 1, "DEFAULT": 0},
            {"NAME": "tint", "TYPE": "color", "DEFAULT": [1, 0.5, 0]},
            {"NAME": "centre", "TYPE": "point2D", "DEFAULT": [0.25, 0.75], "MIN": [0, 0], "MAX": [1, 2]},
            {"NAME": "inputImage", "TYPE": "image"},
            {"NAME": "wave", "TYPE": "audio"},
            {"NAME": "spectrum", "TYPE": "audioFFT"},
            {"NAME": "reset", "TYPE": "event"}
        ]})"));
    EXPECT_EQ(d.version(), 2);
    EXPECT_EQ(d.description(), "all kinds");
    EXPECT_EQ(d.categories(), std::vector<std::string>{"Test"});
    // Filter comes from the image input named inputImage; VersionAndKind shows that the name with
    // a float type gives a generator.
    EXPECT_EQ(d.kind(), IsfKind::Filter);

    struct Row {
        std::string name;
        PortType type;
        Value defaultValue;
        std::optional<double> minimum, maximum;
        std::vector<std::string> menu;
    };
    // For mode, DEFAULT 5 sits third in VALUES, so the port holds index 2 with range 0..2, and the
    // missing third label becomes the value's text "5". For steps, MIN -2..MAX 1 gives four
    // choices, so DEFAULT 0 is index 2 of 0..3. tint's three components gain alpha 1; audio inputs
    // arrive as images and an event as a boolean.
    const Row rows[] = {
        {"amount", PortType::Number, 0.75, 0, 2.5, {}},
        {"floor", PortType::Number, 1.0, 1, 3, {}},  // no DEFAULT: 0 brought into range
        {"on", PortType::Boolean, true, {}, {}, {}},
        {"mode", PortType::Index, 2, 0, 2, {"Back", "Still", "5"}},
        {"steps", PortType::Index, 2, 0, 3, {"-2", "-1", "0", "1"}},  // negative ranges become choices
        {"tint", PortType::Color, Color{1, 0.5, 0, 1}, {}, {}, {}},
        {"centre", PortType::Structure, Array{0.25, 0.75}, {}, {}, {}},
        {"inputImage", PortType::Image, Value(), {}, {}, {}},
        {"wave", PortType::Image, Value(), {}, {}, {}},
        {"spectrum", PortType::Image, Value(), {}, {}, {}},
        {"reset", PortType::Boolean, false, {}, {}, {}},
    };
    ASSERT_EQ(d.inputs().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        PortDeclaration p = d.inputs()[i].portDeclaration();
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(p.key, rows[i].name);
        EXPECT_EQ(p.type, rows[i].type);
        EXPECT_EQ(p.defaultValue, rows[i].defaultValue);
        EXPECT_EQ(p.minimum, rows[i].minimum);
        EXPECT_EQ(p.maximum, rows[i].maximum);
        EXPECT_EQ(p.menuItems, rows[i].menu);
    }
    EXPECT_EQ(d.inputs()[0].portDeclaration().displayName(), "Amount");
    // A long's port holds the choice; the shader sees its value.
    EXPECT_EQ(d.inputs()[3].shaderValue(0), Value(-1));
    EXPECT_EQ(d.inputs()[3].shaderValue(2), Value(5));
    // An index past the end, 9, gives the last value, 5.
    EXPECT_EQ(d.inputs()[3].shaderValue(9), Value(5));
    // A point2D keeps its MIN and MAX as arrays on the input itself, while its port, per the
    // centre row, has no numeric range.
    EXPECT_EQ(d.inputs()[6].minimum, Value(Array{0.0, 0.0}));
    EXPECT_EQ(d.inputs()[6].maximum, Value(Array{1.0, 2.0}));
}

TEST(IsfHeader, VersionAndKind) {
    // No ISFVSN reads as version 1; the string "2.0" and the number 2 both read as 2; a header
    // with no inputs is a generator.
    EXPECT_EQ(parseOrFail(shader(R"({"INPUTS": []})")).version(), 1);
    EXPECT_EQ(parseOrFail(shader(R"({"ISFVSN": "2.0"})")).version(), 2);
    EXPECT_EQ(parseOrFail(shader(R"({"ISFVSN": 2})")).kind(), IsfKind::Generator);
    // startImage, endImage and progress together make a transition.
    EXPECT_EQ(parseOrFail(shader(R"({"INPUTS": [{"NAME": "startImage", "TYPE": "image"},
        {"NAME": "endImage", "TYPE": "image"}, {"NAME": "progress", "TYPE": "float"}]})")).kind(), IsfKind::Transition);
    EXPECT_EQ(parseOrFail(shader(R"({"INPUTS": [{"NAME": "inputImage", "TYPE": "float"}]})")).kind(), IsfKind::Generator);
}

TEST(IsfHeader, PassesTargetsAndTheirSizes) {
    auto d = parseOrFail(shader(R"({
        "INPUTS": [{"NAME": "scale", "TYPE": "float", "DEFAULT": 0.5}, {"NAME": "n", "TYPE": "long", "VALUES": [2, 8]}],
        "PERSISTENT_BUFFERS": {"history": {"WIDTH": "$WIDTH", "HEIGHT": 1, "FLOAT": true}},
        "PASSES": [
            {"TARGET": "half", "WIDTH": "$WIDTH/2.0", "HEIGHT": "max($HEIGHT*$scale, 1.0) "},
            {"target": "feedback", "persistent": true, "float": true},
            {"TARGET": "half"},
            {"TARGET": "history"},
            {"TARGET": "cells", "WIDTH": "$n", "HEIGHT": "1/0"},
            {}
        ]})"));
    // PERSISTENT_BUFFERS come first, then pass targets in order of first use; the second "half"
    // and the "history" target add no buffer, so there are four.
    ASSERT_EQ(d.buffers().size(), 4u);
    const auto& b = d.buffers();
    EXPECT_EQ(b[0].name, "history");
    EXPECT_TRUE(b[0].persistent && b[0].floatingPoint);
    EXPECT_EQ(b[1].name, "half");
    EXPECT_FALSE(b[1].persistent || b[1].floatingPoint);
    EXPECT_EQ(b[2].name, "feedback");
    EXPECT_TRUE(b[2].persistent && b[2].floatingPoint) << "keys spelt in lower case count too";
    std::vector<int> targets;
    for (const auto& p : d.passes()) targets.push_back(p.buffer);
    // Each pass holds an index into buffers(); the final empty pass has -1, drawing into the
    // destination.
    EXPECT_EQ(targets, (std::vector<int>{1, 2, 1, 0, 3, -1}));

    // Order follows INPUTS: scale, then n as its value 8 rather than its choice index 1.
    const double inputs[] = {0.5, 8};  // what the shader sees: scale, n's value
    struct Case {
        int buffer, width, height;
        int expectedWidth, expectedHeight;
    };
    // The third argument to evaluate is what an unsized buffer returns, as buffer 2 gives 200x100.
    // For half: 641/2.0 = 320.5 rounds down to 320, and max(360*0.5, 1.0) = 180; at height 1,
    // max(0.5, 1.0) gives 1. cells is 8 wide and 1/0 yields 1.
    const Case cases[] = {
        {0, 641, 360, 641, 1},   // PERSISTENT_BUFFERS sizes
        {1, 641, 360, 320, 180}, // rounded down
        {1, 640, 1, 320, 1},     // never below one pixel
        {2, 200, 100, 200, 100}, // no size: the render's
        {3, 640, 360, 8, 1},     // $n is the long's value; 1/0 is not a size
    };
    for (const auto& c : cases) {
        const auto& buffer = d.buffers()[static_cast<std::size_t>(c.buffer)];
        EXPECT_EQ(buffer.width.evaluate(c.width, c.height, c.width, inputs), c.expectedWidth) << buffer.name;
        EXPECT_EQ(buffer.height.evaluate(c.width, c.height, c.height, inputs), c.expectedHeight) << buffer.name;
    }
    // 640*1000 = 640000 comes back clamped to IsfSize::kMaximum.
    auto huge = parseOrFail(shader(R"({"PASSES": [{"TARGET": "t", "WIDTH": "$WIDTH*1000"}]})"));
    EXPECT_EQ(huge.buffers()[0].width.evaluate(640, 360, 640, {}), IsfSize::kMaximum);
    // An empty PASSES list still yields one pass.
    EXPECT_EQ(parseOrFail(shader(R"({"PASSES": []})")).passes().size(), 1u) << "an empty list draws once";
}

TEST(IsfHeader, ImportedImagesInBothForms) {
    // In object form each entry is a dictionary with PATH or a bare path string, kept in written
    // order; in array form each entry names itself with NAME.
    auto d = parseOrFail(shader(R"({"IMPORTED": {"noise": {"PATH": "noise.png"}, "logo": "art/logo.png"}})"));
    ASSERT_EQ(d.imported().size(), 2u);
    EXPECT_EQ(d.imported()[0].name, "noise");
    EXPECT_EQ(d.imported()[1].path, "art/logo.png");
    auto a = parseOrFail(shader(R"({"IMPORTED": [{"NAME": "noise", "PATH": "noise.png"}]})"));
    ASSERT_EQ(a.imported().size(), 1u);
    EXPECT_EQ(a.imported()[0].path, "noise.png");
}

TEST(IsfHeader, BadHeadersAreRefusedWithTheirReason) {
    struct Case {
        std::string source;
        std::string says;
    };
    const Case cases[] = {
        {"void main() {}", "test.fs: no ISF header"},
        {"/* {\"INPUTS\": [] ", "header comment is never closed"},
        {"/*\n{\n  \"INPUTS\": [\n    {\"NAME\": \"a\",, \"TYPE\": \"float\"}\n  ]\n}*/", "test.fs:4: the header is not valid JSON"},
        {shader("[1, 2]"), "the header must be a JSON object"},
        {shader(R"({"INPUTS": {"NAME": "a"}})"), "INPUTS must be an array"},
        {shader(R"({"INPUTS": [{"TYPE": "float"}]})"), "input 1 has no NAME"},
        {shader(R"({"INPUTS": [{"NAME": "a", "TYPE": "float3"}]})"), "input \"a\": unknown TYPE \"float3\""},
        {shader(R"({"INPUTS": [{"NAME": "TIME", "TYPE": "float"}]})"), "input \"TIME\": the NAME must be a GLSL identifier"},
        {shader(R"({"INPUTS": [{"NAME": "two words", "TYPE": "float"}]})"), "the NAME must be a GLSL identifier"},
        {shader(R"({"INPUTS": [{"NAME": "a", "TYPE": "float"}], "PASSES": [{"TARGET": "a"}]})"), "\"a\" is used twice"},
        {shader(R"({"PASSES": [{"TARGET": "t", "WIDTH": "$WIDTH *"}]})"), "pass 1 WIDTH \"$WIDTH *\": column"},
        {shader(R"({"PASSES": [{"TARGET": "t", "HEIGHT": "$size"}]})"), "uses $size, which is neither $WIDTH, $HEIGHT nor a number input"},
        {shader(R"({"INPUTS": [{"NAME": "c", "TYPE": "color"}], "PASSES": [{"TARGET": "t", "HEIGHT": "$c"}]})"), "uses $c"},
        {shader(R"({"IMPORTED": {"noise": {}}})"), "imported image \"noise\" has no PATH"},
        {shader(R"({"IMPORTED": {"sky": {"TYPE": "cube", "PATH": ["a.png"]}}})"), "TYPE \"cube\" is not supported"},
        // Refused before parsing: nesting this deep overflows the stack of
        // the parser, the walk and the values' destruction.
        {shader("{\"X\": " + std::string(100000, '[') + std::string(100000, ']') + "}"), "deeper than 64 levels"},
        {shader("{\"X\": " + std::string(100000, '{') + "}"), "deeper than 64 levels"},
    };
    for (const auto& c : cases) {
        // parseError gives "(parsed)" for an accepted source, which contains none of the expected
        // texts.
        std::string error = parseError(c.source);
        EXPECT_NE(error.find(c.says), std::string::npos) << c.source << "\n  gave: " << error;
    }
}

TEST(IsfHeader, BracketsInsideStringsAreNotNesting) {
    // Two hundred '[' inside a string, then an escaped quote and a brace, also inside it; the
    // depth check must skip string contents or 200 would exceed the 64-level limit.
    auto d = parseOrFail(shader("{\"DESCRIPTION\": \"" + std::string(200, '[') + "\\\" {\"}"));
    EXPECT_EQ(d.inputs().size(), 0u);
}

TEST(IsfHeader, TheCodeKeepsTheFilesLineNumbers) {
    std::string source = "\xEF\xBB\xBF  /*{\n\"INPUTS\": [],\n\"DESCRIPTION\": \"caf\xC3\xA9\"\n}*/ float x;\nvoid main() {}\n";
    auto d = parseOrFail(source);
    EXPECT_EQ(std::count(d.fragmentCode().begin(), d.fragmentCode().end(), '\n'), 5);
    EXPECT_EQ(d.fragmentCode().find("INPUTS"), std::string::npos);
    EXPECT_NE(d.fragmentCode().find("float x;"), std::string::npos);
    auto fs = isfFragmentShader(d);
    auto at = fs.text.find("void main() {}");
    ASSERT_NE(at, std::string::npos);
    std::size_t line = std::count(fs.text.begin(), fs.text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
    EXPECT_EQ(fs.authorLines[line], 5);
}

TEST(IsfHeader, CompilerLogsNameTheAuthorsLines) {
    auto d = parseOrFail(shader(R"({"INPUTS": [{"NAME": "amount", "TYPE": "float"}]})"));
    auto fs = isfFragmentShader(d);
    std::size_t author = 0, declaration = 0;
    for (std::size_t i = 0; i < fs.authorLines.size(); ++i) {
        if (fs.authorLines[i] == 2) author = i + 1;
        if (fs.notes[i] == "input \"amount\"" && !declaration) declaration = i + 1;
    }
    std::string a = std::to_string(author), n = std::to_string(declaration);
    struct Case {
        std::string log, expected;
    };
    // Three log forms are rewritten to file:line, with a given column moving from "(7)" to ":7". A
    // line in engine code names the input it declares, or else the code around the shader.
    const Case cases[] = {
        {"0:" + a + "(7): error: x", "test.fs:2:7: error: x"},
        {"0(" + a + ") : error C0000: y", "test.fs:2 : error C0000: y"},
        {"ERROR: 0:" + a + ": z", "ERROR: test.fs:2: z"},
        {"0:" + n + "(15): error: w", "test.fs (in the code the engine adds for input \"amount\"): error: w"},
        {"0:1(1): error: v", "test.fs (in the code the engine adds around the shader): error: v"},
    };
    for (const auto& c : cases) EXPECT_EQ(isfMapCompileLog(c.log, fs, "test.fs"), c.expected);
}

// ---------------------------------------------------------------- drawing

TEST(IsfRender, CompileErrorsNameTheFileAndTheAuthorsLine) {
    // Shaders are written into a temporary folder and loaded by file name through resourceFolders,
    // so errors name wave.fs and wave.vs.
    TempDir dir;
    struct Case {
        std::string fragment, vertex;
        std::string says;
    };
    const Case cases[] = {
        {"/*{\n  \"INPUTS\": []\n}*/\n\nvoid main() {\n    gl_FragColor = nonsense;\n}\n", "", "wave.fs:6:"},
        {"/*{}*/\nvoid main() { gl_FragColor = vec4(0.0); }\n", "varying vec2 p;\n\nvoid main() {\n  isf_vertShaderInit();\n  p = 1.0;\n}\n",
         "wave.vs:5:"},
        {"/*{\"INPUTS\": [{\"NAME\": \"float\", \"TYPE\": \"float\"}]}*/\nvoid main() {}\n", "",
         "wave.fs (in the code the engine adds for input \"float\")"},
        {"/*{}*/\nvoid notMain() {}\n", "", "wave.fs (in the code the engine adds for the shader's main())"},
    };
    Gl gl;
    for (const auto& c : cases) {
        writeText(dir.file("wave.fs"), c.fragment);
        // The vertex file is removed before every case so one case's vertex shader is not picked
        // up by the next; it is written only when the case has one.
        std::filesystem::remove(dir.file("wave.vs"));
        if (!c.vertex.empty()) writeText(dir.file("wave.vs"), c.vertex);
        std::string error;
        auto patch = makePatch({.identifier = "w", .settings = Dictionary{{"file", "wave.fs"}}, .resourceFolders = {dir.path()}}, error);
        ASSERT_TRUE(patch) << error;
        // stderr is captured and dropped around setup so whatever is written there during the
        // failed compile stays out of the test output.
        testing::internal::CaptureStderr();
        // Compile errors surface at setup, not at creation, and the patch's error holds the mapped
        // message.
        EXPECT_FALSE(patch->setup(gl.state));
        testing::internal::GetCapturedStderr();
        EXPECT_NE(patch->error().find(c.says), std::string::npos) << patch->error();
    }
}

TEST(IsfRender, OlderAndNewerDialectsCompile) {
    struct Case {
        const char* what;
        std::string source;
        std::array<int, 4> centre;
    };
    // GLSL 4 case: 3/3 * 1 = 1, white. ISF 1.0 case: the centre's x of 0.5 is past the 0.25 step,
    // so red. Precision case: the unconnected mask samples as zero, leaving green.
    const Case cases[] = {
        // Implicit int to uint and int-to-float returns: GLSL 4 only.
        {"GLSL 4", shader("{}", "float f() { return 1; }\nvoid main() { uint u = 3; gl_FragColor = vec4(float(u) * f() / 3.0); }"),
         {255, 255, 255, 255}},
        {"ISF 1.0 names and gl_FragData",
         shader(R"({"PERSISTENT_BUFFERS": ["old"]})", "void main() { gl_FragData[0] = vec4(step(0.25, vv_FragNormCoord.x), 0.0, 0.0, 1.0); }"),
         {255, 0, 0, 255}},
        {"GLSL 1.10 sampling and precision qualifiers",
         shader(R"({"INPUTS": [{"NAME": "mask", "TYPE": "image"}]})",
                "precision highp float;\nvoid main() { highp float k = 1.0; gl_FragColor = vec4(0.0, k, 0.0, 1.0) + texture2D(mask, vec2(0.5)); }"),
         {0, 255, 0, 255}},
    };
    // Eight by eight, so pixel (4, 4) is the centre.
    Gl gl(8, 8);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = parseOrFail(c.source);
        auto r = makeRenderer(d);
        ASSERT_TRUE(r);
        gl.clear();
        std::string error;
        ASSERT_TRUE(r->render(gl.state, defaults(d), error)) << error;
        EXPECT_EQ(gl.pixel(4, 4), c.centre);
    }
}

TEST(IsfRender, PassTargetsFollowTheRenderSize) {
    // Pass 0 fills small with red. Pass 1 writes its RENDERSIZE divided by 255, so the bytes read
    // back equal its size. Pass 2 copies the centre of same into the destination.
    auto d = parseOrFail(shader(R"({
        "INPUTS": [{"NAME": "cells", "TYPE": "float", "DEFAULT": 4}],
        "PASSES": [{"TARGET": "small", "WIDTH": "$WIDTH/4.0", "HEIGHT": "$cells"}, {"TARGET": "same"}, {}]})",
        "void main() { gl_FragColor = PASSINDEX == 0 ? vec4(1.0, 0.0, 0.0, 1.0)"
        " : PASSINDEX == 1 ? vec4(RENDERSIZE / 255.0, 0.0, 1.0) : IMG_NORM_PIXEL(same, vec2(0.5)); }"));
    Gl gl(80, 40);
    auto r = makeRenderer(d);
    ASSERT_TRUE(r);
    std::string error;
    // One renderer draws at two sizes, and its targets follow each: small is w/4 wide and $cells =
    // 4 high, same matches the render.
    for (auto [w, h] : {std::pair{64, 32}, std::pair{80, 40}}) {
        gl.resize(w, h);
        gl.clear();
        ASSERT_TRUE(r->render(gl.state, defaults(d), error)) << error;
        EXPECT_EQ(r->bufferSize(0), std::make_pair(w / 4, 4));
        EXPECT_EQ(r->bufferSize(1), std::make_pair(w, h));
        // The second pass saw its own size; the last drew it into the destination.
        EXPECT_EQ(gl.pixel(1, 1), (std::array<int, 4>{w, h, 0, 255}));
        // readBuffer reads a target's pixels; byte 0 is red from pass 0.
        auto small = r->readBuffer(0);
        ASSERT_TRUE(small);
        EXPECT_EQ(small->pixels()[0], 255);
    }
}

TEST(IsfRender, PersistentTargetsKeepTheirPixelsAcrossFramesAndResizes) {
    // sum is persistent and float and gains 0.1 red a frame. scratch is not persistent, so what it
    // reads starts empty each frame. The last pass shows sum in red and scratch in green.
    auto d = parseOrFail(shader(R"({"PASSES": [
        {"TARGET": "sum", "PERSISTENT": true, "FLOAT": true},
        {"TARGET": "scratch"},
        {}]})",
        "void main() {\n"
        "  if (PASSINDEX == 0) gl_FragColor = IMG_THIS_PIXEL(sum) + vec4(0.1, 0.0, 0.0, 0.0);\n"
        "  else if (PASSINDEX == 1) gl_FragColor = IMG_THIS_PIXEL(scratch) + vec4(0.1, 0.0, 0.0, 1.0);\n"
        "  else gl_FragColor = vec4(IMG_THIS_PIXEL(sum).r, IMG_THIS_PIXEL(scratch).r, 0.0, 1.0);\n"
        "}"));
    // The context is 48x32 and draws 32x32 first, so the later 48x16 size also fits inside it.
    Gl gl(48, 32);
    gl.resize(32, 32);
    auto r = makeRenderer(d);
    ASSERT_TRUE(r);
    std::string error;
    // No inputs and no clears; the last pass overwrites the destination each frame anyway.
    for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(r->render(gl.state, {}, error)) << error;
    // 3 * 0.1 * 255 = 76.5, so 77; scratch gives 0.1 * 255 = 25.5, so 26.
    EXPECT_NEAR(gl.pixel(10, 10)[0], 77, 1) << "three frames added up";
    EXPECT_NEAR(gl.pixel(10, 10)[1], 26, 1) << "a target that is not persistent starts again";

    // Wider and lower: the part both sizes share keeps its sum.
    gl.resize(48, 16);
    // Fourth frame: x 10 lies within the old width of 32, so 0.4 * 255 = 102. x 40 lies beyond it,
    // starts at zero, and shows one frame, 26.
    ASSERT_TRUE(r->render(gl.state, {}, error)) << error;
    EXPECT_EQ(r->bufferSize(0), std::make_pair(48, 16));
    EXPECT_NEAR(gl.pixel(10, 8)[0], 102, 1);
    EXPECT_NEAR(gl.pixel(40, 8)[0], 26, 1) << "new pixels start empty";
}

TEST(IsfRender, DiscardedFragmentsKeepAPersistentTargetsPixels) {
    // Frame 0 paints red; every later frame discards all of pass 0's fragments.
    auto d = parseOrFail(shader(R"({"PASSES": [{"TARGET": "paint", "PERSISTENT": true}, {}]})",
        "void main() {\n"
        "  if (PASSINDEX == 0) { if (FRAMEINDEX > 0) discard; gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }\n"
        "  else gl_FragColor = IMG_THIS_PIXEL(paint);\n"
        "}"));
    Gl gl(8, 8);
    auto r = makeRenderer(d);
    ASSERT_TRUE(r);
    std::string error;
    // The destination is cleared each frame, so the red must come from paint keeping its pixels,
    // not from a leftover frame.
    for (int frame = 0; frame < 3; ++frame) {
        gl.clear();
        ASSERT_TRUE(r->render(gl.state, {}, error)) << error;
        EXPECT_EQ(gl.pixel(4, 4), (std::array<int, 4>{255, 0, 0, 255})) << "frame " << frame;
    }
}

TEST(IsfRender, EventsAreTrueForOneFrame) {
    Gl gl(8, 8);
    std::string error;
    // The patch gets its shader inline through the "source" setting rather than from a file.
    auto patch = makePatch({.identifier = "e", .settings = Dictionary{{"source", shader(
        R"({"INPUTS": [{"NAME": "flash", "TYPE": "event"}]})",
        "void main() { gl_FragColor = flash ? vec4(1.0, 0.0, 0.0, 1.0) : vec4(0.0, 0.0, 1.0, 1.0); }")}}}, error);
    ASSERT_TRUE(patch) << error;
    ASSERT_TRUE(patch->setup(gl.state)) << patch->error();
    // Each frame clears, evaluates with a fresh epoch and reads the centre.
    auto frame = [&] {
        gl.clear();
        patch->evaluate(gl.state, gl.state.nextEpoch());
        return gl.pixel(4, 4);
    };
    const std::array<int, 4> red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    EXPECT_EQ(frame(), blue);
    // Set true, the event is red for one frame, then the port itself reads false again.
    patch->input("flash")->setValue(true);
    EXPECT_EQ(frame(), red);
    EXPECT_FALSE(patch->input("flash")->boolean()) << "it reads false once its frame is drawn";
    EXPECT_EQ(frame(), blue);
    patch->input("flash")->setValue(true);
    EXPECT_EQ(frame(), red) << "and fires again";
    patch->teardown(gl.state);
}

TEST(IsfRender, ImagesAreSeenStraightAndUprightAndMissingOnesAreEmpty) {
    // inputImage is read at this pixel with alpha forced to 1; mask is added from its centre.
    auto d = parseOrFail(shader(R"({"INPUTS": [{"NAME": "inputImage", "TYPE": "image"}, {"NAME": "mask", "TYPE": "image"}]})",
        "void main() {\n"
        "  vec4 c = IMG_THIS_PIXEL(inputImage);\n"
        "  gl_FragColor = vec4(c.rgb, 1.0) + IMG_NORM_PIXEL(mask, vec2(0.5));\n"
        "}"));
    Gl gl(10, 10);
    auto r = makeRenderer(d);
    ASSERT_TRUE(r);
    std::string error;
    // Top row red at half alpha (premultiplied: 128), bottom row blue.
    auto image = std::make_shared<ImageBuffer>(1, 2, std::vector<std::uint8_t>{128, 0, 0, 128, 0, 0, 255, 255});
    // Values follow input order: the image, then no mask.
    std::vector<Value> values{ImageRef(image), Value()};
    ASSERT_TRUE(r->render(gl.state, values, error)) << error;
    // Red 128 at alpha 128 shows as 255, so premultiplication is undone; the buffer's first row
    // lands at the top of the frame.
    EXPECT_EQ(gl.pixel(4, 0), (std::array<int, 4>{255, 0, 0, 255})) << "straight colour, top row at the top";
    EXPECT_EQ(gl.pixel(4, 9), (std::array<int, 4>{0, 0, 255, 255}));

    // Nothing connected: the filter's source shows the test image.
    gl.clear();
    // With no image, the filter's source shows isfTestImage(0); mask is still empty.
    values = {Value(), Value()};
    ASSERT_TRUE(r->render(gl.state, values, error)) << error;
    const auto& test = *isfTestImage(0);
    // Reads the test image top-down, 4 bytes a pixel, for comparison with the frame.
    auto expected = [&](int x, int y) {
        const auto* p = &test.pixels()[(static_cast<std::size_t>(y) * test.pixelsWide() + x) * 4];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // Pixel centres of a 10x10 frame fall between grid lines of the test image.
    auto top = gl.pixel(0, 0), bottom = gl.pixel(9, 9);
    auto near = [](std::array<int, 4> a, std::array<int, 3> b) {
        return std::abs(a[0] - b[0]) < 24 && std::abs(a[1] - b[1]) < 24 && std::abs(a[2] - b[2]) < 24;
    };
    // The top-left frame pixel is compared with test pixel (32, 18) and the bottom-right with the
    // same offset from the opposite corner, within 24 per channel.
    EXPECT_TRUE(near(top, expected(32, 18))) << top[0] << " " << top[1] << " " << top[2];
    EXPECT_TRUE(near(bottom, expected(test.pixelsWide() - 32, test.pixelsHigh() - 18)));
}

TEST(IsfRender, ImportedImagesStayInsideTheirFolders) {
    // comp is the only resource folder and the shader lives in comp/shaders. A green dot is
    // written to three places, and link.png is a symbolic link in the shader folder pointing at
    // outside.png.
    TempDir dir;
    makeDirectories(dir.file("comp/shaders/art"));
    makeDirectories(dir.file("comp/images"));
    ImageBuffer dot(1, 1, {0, 255, 0, 255});
    for (const char* p : {"comp/shaders/art/dot.png", "comp/images/dot.png", "outside.png"})
        ASSERT_TRUE(dot.writePNG(dir.file(p), nullptr));
    std::filesystem::create_symlink(dir.file("outside.png"), dir.file("comp/shaders/link.png"));
    struct Case {
        std::string path;
        const char* says;  // null: loads
    };
    // Paths resolve from the shader's folder and a link is judged by where it leads. Errors name
    // the imported image and its path, and come from patch creation, not setup.
    const Case cases[] = {
        {"art/dot.png", nullptr},
        {"../images/dot.png", nullptr},  // still inside the composition's folder
        {"../../outside.png", "imported image \"dot\": \"../../outside.png\" leads outside the shader's folder"},
        {"link.png", "leads outside the shader's folder"},
        {dir.file("outside.png"), "is an absolute path"},
        {"art/missing.png", "imported image \"dot\": \"art/missing.png\" not found"},
    };
    for (const auto& c : cases) {
        // The shader is rewritten for each case with that case's path before the patch is made.
        writeText(dir.file("comp/shaders/dot.fs"),
                  shader(R"({"IMPORTED": {"dot": {"PATH": ")" + c.path + R"("}}})", "void main() { gl_FragColor = IMG_NORM_PIXEL(dot, vec2(0.5)); }"));
        std::string error;
        auto patch = makePatch({.identifier = "i", .settings = Dictionary{{"file", "shaders/dot.fs"}}, .resourceFolders = {dir.file("comp")}}, error);
        if (!c.says) {
            EXPECT_TRUE(patch) << c.path << ": " << error;
        } else {
            EXPECT_FALSE(patch) << c.path;
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
        }
    }
}

// ---------------------------------------------------------------- a file as a composition

TEST(IsfComposition, AShaderFilePacksSelfContainedWithItsInputsPublished) {
    TempDir dir;
    // A one-pixel green PNG, so any coordinate the shader samples gives green.
    ImageBuffer dot(1, 1, {0, 255, 0, 255});
    ASSERT_TRUE(dot.writePNG(dir.file("dot.png"), nullptr));
    writeText(dir.file("glow.fs"), shader(R"({
        "ISFVSN": "2",
        "IMPORTED": {"dot": {"PATH": "dot.png"}},
        "INPUTS": [
            {"NAME": "inputImage", "TYPE": "image"},
            {"NAME": "level", "TYPE": "float", "MIN": 0, "MAX": 2, "DEFAULT": 1, "LABEL": "Level"},
            {"NAME": "look", "TYPE": "long", "VALUES": [3, 7], "LABELS": ["Soft", "Hard"], "DEFAULT": 7},
            {"NAME": "tint", "TYPE": "color", "DEFAULT": [1, 0, 0, 1]},
            {"NAME": "where", "TYPE": "point2D", "DEFAULT": [0.5, 0.5], "MIN": [0, 0], "MAX": [1, 1]}
        ]})",
        "varying vec2 shifted;\nvoid main() { gl_FragColor = IMG_NORM_PIXEL(dot, shifted) * level; }"));
    writeText(dir.file("glow.vs"), "varying vec2 shifted;\nvoid main() { isf_vertShaderInit(); shifted = isf_FragNormCoord; }\n");
    // Detection goes by content: a .txt file starting with spaces and a header counts, a property
    // list does not.
    EXPECT_TRUE(isIsfFile(dir.file("glow.fs")));
    writeText(dir.file("shader.txt"), "  /*{}*/ void main() {}");
    EXPECT_TRUE(isIsfFile(dir.file("shader.txt")));
    writeText(dir.file("c.qtz"), "<?xml version=\"1.0\"?><plist/>");
    EXPECT_FALSE(isIsfFile(dir.file("c.qtz")));

    std::string error;
    // Packs the shader file into property-list bytes.
    auto bytes = isfCompositionFromFile(dir.file("glow.fs"), &error);
    ASSERT_TRUE(bytes) << error;
    auto plist = readPropertyList(*bytes);
    ASSERT_TRUE(plist.value && plist.value->dictionary());
    // The root patch's first node is the ISF patch, and its settings carry the fragment source,
    // the vertex source and the imported image as data, so the bytes need no files.
    const Dictionary& root = *plist.value->dictionary()->find("rootPatch")->dictionary();
    const Dictionary& node = *(*root.find("nodes")->array())[0].dictionary();
    EXPECT_EQ(*node.find("class"), Value("ISF"));
    const Dictionary& settings = *node.find("settings")->dictionary();
    EXPECT_NE(settings.find("source")->string()->find("IMG_NORM_PIXEL(dot"), std::string::npos);
    EXPECT_NE(settings.find("vertexSource")->string()->find("isf_vertShaderInit"), std::string::npos);
    EXPECT_TRUE(settings.find("imported")->dictionary()->find("dot")->data());

    // Each input is published in INPUTS order. level's port is "shader.level", its name comes from
    // LABEL and its max from MAX. look's default 7 is published as choice index 1. The point2D max
    // stays an array.
    const Array& published = *root.find("publishedInputs")->array();
    ASSERT_EQ(published.size(), 5u);
    auto entry = [&](std::size_t i) { return *published[i].dictionary(); };
    EXPECT_EQ(*entry(0).find("type"), Value("image"));
    EXPECT_EQ(*entry(1).find("port"), Value("shader.level"));
    EXPECT_EQ(*entry(1).find("name"), Value("Level"));
    EXPECT_EQ(*entry(1).find("max"), Value(2.0));
    EXPECT_EQ(*entry(2).find("default"), Value(1));
    EXPECT_EQ(*entry(2).find("menuItems"), Value(Array{"Soft", "Hard"}));
    EXPECT_EQ(*entry(3).find("default"), Value(Array{1.0, 0.0, 0.0, 1.0}));
    EXPECT_EQ(*entry(4).find("max"), Value(Array{1.0, 1.0}));

    // The bytes alone, with no folder to read from, still draw the shader.
    for (const char* f : {"glow.fs", "glow.vs", "dot.png"}) std::filesystem::remove(dir.file(f));
    // Loads from the bytes alone, with no resource folders, after the source files were deleted.
    auto report = Composition::load(*bytes, {});
    ASSERT_TRUE(report.composition) << report.errors.front();
    EXPECT_EQ(report.composition->inputKeys(), (std::vector<std::string>{"inputImage", "level", "look", "tint", "where"}));
    // Published attributes keep MIN as a double.
    const Dictionary& level = *report.composition->attributes().find("level")->dictionary();
    EXPECT_EQ(*level.find("min"), Value(0.0));
    auto context = HeadlessContext::create(16, 16, &error);
    ASSERT_TRUE(context) << error;
    auto renderer = Renderer::create(*context, {}, nullptr, report.composition);
    ASSERT_TRUE(renderer);
    // At level 0.5 the green dot gives (0, 0.5, 0, 0.5); read back premultiplied, green is 0.25 *
    // 255, about 64, and alpha 0.5 * 255, about 128.
    ASSERT_TRUE(renderer->setValueForInputKey(0.5, "level"));
    EXPECT_TRUE(renderer->renderAtTime(0, {}));
    EXPECT_TRUE(renderer->errors().empty());
    auto frame = context->readPixels();
    EXPECT_NEAR(frame->pixels()[1], 64, 2) << "green at half level, premultiplied";
    EXPECT_NEAR(frame->pixels()[3], 128, 2);
}

TEST(IsfComposition, ABrokenShaderFileSaysWhy) {
    TempDir dir;
    // The import ../x.png leaves the shader's folder, so loading fails with an error led by the
    // file name; a file that does not exist reports that it cannot be read.
    writeText(dir.file("bad.fs"), "/*{\"IMPORTED\": {\"x\": {\"PATH\": \"../x.png\"}}}*/\nvoid main() {}\n");
    auto report = loadIsfFile(dir.file("bad.fs"));
    ASSERT_FALSE(report.composition);
    EXPECT_NE(report.errors.front().find("bad.fs: imported image \"x\""), std::string::npos) << report.errors.front();
    report = loadIsfFile(dir.file("missing.fs"));
    ASSERT_FALSE(report.composition);
    EXPECT_NE(report.errors.front().find("cannot read"), std::string::npos);
}

// ---------------------------------------------------------------- reference images

TEST(IsfGolden, CorpusShadersDrawAsTheyDid) {
    // The test is skipped with the reason from isfCorpusMissing when no corpus folder is set.
    if (ov::test::isfCorpusFolder().empty()) GTEST_SKIP() << ov::test::isfCorpusMissing();
    struct Case {
        const char* file;
        const char* golden;
        double time;
        std::vector<std::pair<std::string, Value>> inputs;
    };
    // Each case gives the corpus file, the reference image name, the render time and input values
    // by key.
    const Case cases[] = {
        {"Edges.fs", "isf-edges", 0.5, {}},  // a filter with its own vertex shader, on the test image
        {"Kaleidoscope Transition.fs", "isf-kaleidoscope-transition", 0.5, {{"progress", 0.4}}},
        {"Auto Levels.fs", "isf-auto-levels", 0.5, {}},  // six passes, one persistent
        {"Star.fs", "isf-star", 1.0, {}},  // a generator with a transparent background
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto report = loadIsfFile(ov::test::isfCorpusFolder() + "/" + c.file);
        ASSERT_TRUE(report.composition) << report.errors.front();
        std::string error;
        // A fresh 320x180 context for each case.
        auto context = HeadlessContext::create(320, 180, &error);
        ASSERT_TRUE(context) << error;
        auto renderer = Renderer::create(*context, {}, nullptr, report.composition);
        ASSERT_TRUE(renderer);
        // Every input must be accepted by key before the render.
        for (const auto& [key, value] : c.inputs) ASSERT_TRUE(renderer->setValueForInputKey(value, key));
        ASSERT_TRUE(renderer->renderAtTime(c.time, {}));
        auto frame = context->readPixels();
        // The frame is compared with the stored reference image of that name.
        EXPECT_TRUE(ov::test::matchesGolden(*frame, c.golden));
    }
}
