/*
 * Runs scripts in one Lua state whose allocator and count hook enforce a memory and an instruction
 * budget, and converts Values to and from Lua. Both the allocator and the hook keep their tallies
 * in one shared Accounts record, reached through the state's allocator user data. create builds
 * the state, installs panic and opens a reduced library set inside lua_pcall, with finalizers,
 * binary chunks and handler-while-raising removed from what scripts can do. Each public run first
 * calls startRun to reset the instruction tally and takes a StackGuard so the stack ends where it
 * began. Pushing Values (pushValue and helpers) happens only inside protected functions, while
 * Reader turns results back into Values outside protected mode with calls that cannot raise.
 */
#include "composition/LuaBindings.h"

#include <lua5.4/lua.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/Log.h"

namespace ov::composition {

using foundation::Array;
using foundation::Dictionary;
using foundation::ImageRef;
using foundation::Value;

// Shared by allocate, which gets it as its user data, and countInstructions, which recovers it
// through accountsOf; it must outlive the state.
struct LuaSandbox::Accounts {
    LuaBudget budget;
    std::size_t memoryInUse = 0;  // never above budget.memoryBytes
    // Reset to 0 by startRun; the hook adds hookInterval each time it fires, so the tally moves in
    // steps of that size.
    std::int64_t instructionsRun = 0;
    // How many instructions pass between hook calls: startRun sets min(budget, kHookInterval), and
    // the hook drops it to 1 once the budget is spent.
    int hookInterval = 1;
};

namespace {

// Bounds both pushValue's recursion and Reader's open_ stack, so deep structures fail with a
// message instead of exhausting the C stack.
constexpr int kMaxDepth = 100;                         // nesting of tables and structures
// Counted by Reader's converted_, and call makes one Reader per wanted output, so the limit
// applies to each output separately.
constexpr std::size_t kMaxConvertedValues = 1u << 20;  // per result; shared subtables count each time
// With the default budget of 1,000,000 the hook fires every 1000 instructions; a budget of 300
// makes startRun use 300 instead.
constexpr int kHookInterval = 1000;

// Its address keys the image metatable in the registry.
const char kImageMetatable = 0;

using Accounts = LuaSandbox::Accounts;

// Valid only because create passes accounts_.get() as lua_newstate's user data and accounts_ lives
// until after lua_close.
Accounts& accountsOf(lua_State* L) {
    void* accounts = nullptr;
    lua_getallocf(L, &accounts);
    return *static_cast<Accounts*>(accounts);
}

// Refuses to grow beyond the memory budget; Lua then fails with a memory
// error. Shrinking and freeing always succeed, as Lua requires.
void* allocate(void* userData, void* block, std::size_t oldSize, std::size_t newSize) {
    auto& accounts = *static_cast<Accounts*>(userData);
    // Zeroing the type tag keeps it out of the arithmetic below, so memoryInUse stays exact.
    if (!block) oldSize = 0;  // then it names the kind of object instead
    if (newSize == 0) {
        std::free(block);
        // Freeing gives the whole old size back; Lua passes the block's true size here.
        accounts.memoryInUse -= oldSize;
        return nullptr;
    }
    // Compares the growth with the remaining headroom rather than adding to memoryInUse, so
    // nothing can overflow; the subtraction holds because memoryInUse never exceeds the budget.
    // Budget 100, 90 in use, growing 8 to 20 asks for 12 of the 10 left and is refused.
    if (newSize > oldSize && newSize - oldSize > accounts.budget.memoryBytes - accounts.memoryInUse) return nullptr;
    void* moved = std::realloc(block, newSize);
    // A failed realloc leaves the block and the tally as they were.
    if (!moved) return nullptr;
    accounts.memoryInUse = accounts.memoryInUse - oldSize + newSize;
    return moved;
}

// Fires every hookInterval instructions and raises once the tally reaches the budget, so a run may
// overshoot by less than one interval.
void countInstructions(lua_State* L, lua_Debug* ar) {
    Accounts& accounts = accountsOf(L);
    accounts.instructionsRun += accounts.hookInterval;
    // Budget 2500 with interval 1000: the hook fires at 1000, 2000 and 3000, and only the third
    // call, with the tally at 3000, raises.
    if (accounts.instructionsRun < accounts.budget.instructions) return;
    // From now on every instruction fails, so a script that catches the
    // error with pcall cannot keep going.
    accounts.hookInterval = 1;
    // With the interval at 1, every later hook call adds 1 to a tally already at or above the
    // budget and raises again.
    lua_sethook(L, countInstructions, LUA_MASKCOUNT, 1);
    // "Sl" fills short_src and currentline; currentline is not positive when the running function
    // has no line information, hence the plain message below.
    lua_getinfo(L, "Sl", ar);
    if (ar->currentline > 0) {
        lua_pushfstring(L, "%s:%d: instruction budget exceeded", ar->short_src, ar->currentline);
    } else {
        lua_pushliteral(L, "instruction budget exceeded");
    }
    // lua_error unwinds to the innermost lua_pcall, which is either the script's own pcall or one
    // of this file's protected entries.
    lua_error(L);
}

int panic(lua_State* L) {
    // Only a string is read, because converting another value could itself raise while already
    // outside protected mode.
    const char* message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "no message";
    foundation::log(std::string("unprotected Lua error: ") + message);
    return 0;  // Lua aborts
}

// ---------------------------------------------------------------- protected side
//
// These run inside lua_pcall and may raise; they keep no object with a
// destructor alive across a Lua call.

int releaseImage(lua_State* L) {
    // Reset rather than destroy: harmless even if Lua ever finalized twice.
    static_cast<ImageRef*>(lua_touserdata(L, 1))->reset();
    // Called as the image userdata's __gc, which openSandbox installs; the userdata is argument 1.
    return 0;
}

// load that takes text only, whatever mode the script asks for.
int loadText(lua_State* L) {
    // load(s) arrives as one argument, is padded to (s, nil, nil), and gets "t" at slot 3; a
    // fourth argument, the environment, is kept only when the script passed one.
    if (lua_gettop(L) < 3) lua_settop(L, 3);  // a missing environment must stay missing
    // The mode argument is overwritten whatever the script supplied, so binary chunks are refused.
    lua_pushliteral(L, "t");
    lua_replace(L, 3);
    // The original load, captured as this closure's upvalue in openSandbox, is placed under the
    // arguments so lua_call runs it with them.
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    // Passes back every result of the original load, including its nil-and-message on failure.
    return lua_gettop(L);
}

// setmetatable that refuses finalizers: Lua runs them with hooks off, where
// the instruction budget cannot stop them.
int setMetatableWithoutFinalizer(lua_State* L) {
    // A non-table second argument goes to the original setmetatable, which raises its own error
    // for it.
    if (lua_istable(L, 2)) {
        lua_pushliteral(L, "__gc");
        // lua_rawget reads the field without metamethods, so an __index on the proposed metatable
        // cannot hide a __gc entry.
        if (lua_rawget(L, 2) != LUA_TNIL) return luaL_error(L, "scripts cannot set finalizers (__gc)");
        lua_pop(L, 1);
    }
    // The original setmetatable is this closure's upvalue; it still refuses to replace a protected
    // metatable such as an image's.
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// xpcall whose message handler runs once the failed call has unwound rather
// than while the error is raised: when the error comes from the instruction
// hook, Lua runs the handler with hooks off, and a handler that loops would
// never stop. Without the debug library a handler cannot tell the difference.
int xpcallAfterUnwinding(lua_State* L) {
    // Stack holds f, handler, then n-2 arguments.
    int n = lua_gettop(L);  // function, handler, arguments...
    luaL_checktype(L, 2, LUA_TFUNCTION);
    // Room for the true flag, the function copy and the argument copies pushed below.
    luaL_checkstack(L, n + 2, "too many arguments");
    // Pushed first so that on success it sits just under the results: with f, h and one argument
    // (n = 3), f returning two values leaves the top at 6, and 6 - 3 = 3 results are returned:
    // true and the two values.
    lua_pushboolean(L, 1);
    lua_pushvalue(L, 1);
    for (int i = 3; i <= n; ++i) lua_pushvalue(L, i);
    int status = lua_pcall(L, n - 2, LUA_MULTRET, 0);
    if (status == LUA_OK) return lua_gettop(L) - n;
    // The failed call has already unwound, and its error object is on top; the handler now runs as
    // an ordinary call inside its own pcall, so the count hook still applies to it.
    if (status != LUA_ERRMEM) {  // as in Lua, memory errors skip the handler
        lua_pushvalue(L, 2);
        lua_insert(L, -2);
        // Either the handler's result or the handler's own error object ends up as the single
        // value, since the status is not examined.
        lua_pcall(L, 1, 1, 0);
    }
    // Returns (false, value), the shape Lua's xpcall gives on failure.
    lua_pushboolean(L, 0);
    lua_insert(L, -2);
    return 2;
}

// Runs through runProtected from create, so any error while opening the libraries becomes create's
// error message.
int openSandbox(lua_State* L) {
    const luaL_Reg libraries[] = {
        {LUA_GNAME, luaopen_base},         {LUA_MATHLIBNAME, luaopen_math}, {LUA_STRLIBNAME, luaopen_string},
        {LUA_TABLIBNAME, luaopen_table},   {LUA_UTF8LIBNAME, luaopen_utf8},
    };
    for (const auto& library : libraries) {
        // The final 1 makes each library a global under its name.
        luaL_requiref(L, library.name, library.func, 1);
        lua_pop(L, 1);
    }
    // Removes the base functions that read files and load modules.
    for (const char* name : {"dofile", "loadfile", "require"}) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
    const luaL_Reg wrapped[] = {{"load", loadText}, {"setmetatable", setMetatableWithoutFinalizer}};
    // Each replacement closes over the library's original function as its only upvalue, so scripts
    // reach the original only through the wrapper.
    for (const auto& w : wrapped) {
        lua_getglobal(L, w.name);
        lua_pushcclosure(L, w.func, 1);
        lua_setglobal(L, w.name);
    }
    // Replaced outright: xpcallAfterUnwinding calls lua_pcall itself and needs no upvalue.
    lua_pushcfunction(L, xpcallAfterUnwinding);
    lua_setglobal(L, "xpcall");

    // Protected (__metatable) so a script can neither read __gc nor swap the
    // metatable of an image.
    lua_createtable(L, 0, 3);
    lua_pushcfunction(L, releaseImage);
    lua_setfield(L, -2, "__gc");
    lua_pushliteral(L, "image");
    lua_setfield(L, -2, "__name");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    // Stored in the registry under the address of kImageMetatable; with no debug library opened,
    // scripts have no way into the registry.
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kImageMetatable);
    return 0;
}

void pushValue(lua_State* L, const Value& value, int depth);

// One named number of a table built by pushRecord.
struct NumberField {
    const char* key;
    double value;
};

// Builds a table with its hash part presized to the field count; the table stays on top for
// callers to add to.
void pushRecord(lua_State* L, std::span<const NumberField> fields) {
    lua_createtable(L, 0, static_cast<int>(fields.size()));
    for (const auto& field : fields) {
        lua_pushnumber(L, field.value);
        lua_setfield(L, -2, field.key);
    }
}

// The table is started by pushRecord with the real fields, and the integer, string and boolean
// fields are then added onto it.
void pushEvent(lua_State* L, const foundation::Event& e) {
    struct IntegerField {
        const char* key;
        lua_Integer value;
    };
    const IntegerField integers[] = {
        {"type", e.type},
        {"modifierFlags", static_cast<lua_Integer>(e.modifierFlags)},
        {"keyCode", e.keyCode},
        {"buttonNumber", e.buttonNumber},
        {"clickCount", e.clickCount},
        {"touchIdentity", static_cast<lua_Integer>(e.touchIdentity)},
    };
    const NumberField reals[] = {
        {"timestamp", e.timestamp}, {"deltaX", e.deltaX},   {"deltaY", e.deltaY},
        {"deltaZ", e.deltaZ},       {"pressure", e.pressure}, {"magnification", e.magnification},
        {"rotation", e.rotation},   {"tiltX", e.tiltX},       {"tiltY", e.tiltY},
    };
    pushRecord(L, reals);
    for (const auto& field : integers) {
        lua_pushinteger(L, field.value);
        lua_setfield(L, -2, field.key);
    }
    // Strings are pushed by length, so embedded zero bytes survive.
    lua_pushlstring(L, e.characters.data(), e.characters.size());
    lua_setfield(L, -2, "characters");
    lua_pushlstring(L, e.charactersIgnoringModifiers.data(), e.charactersIgnoringModifiers.size());
    lua_setfield(L, -2, "charactersIgnoringModifiers");
    lua_pushboolean(L, e.isARepeat);
    lua_setfield(L, -2, "isARepeat");
    const NumberField location[] = {{"x", e.locationInWindow.x}, {"y", e.locationInWindow.y}};
    pushRecord(L, location);
    // locationInWindow becomes a nested {x=, y=} table.
    lua_setfield(L, -2, "locationInWindow");
}

// An image Value with no image becomes nil, so it comes back as a null Value rather than an image.
void pushImage(lua_State* L, const Value& value) {
    if (!value.image()) {
        lua_pushnil(L);
        return;
    }
    // The userdata carries no user values; its only payload is the ImageRef.
    void* block = lua_newuserdatauv(L, sizeof(ImageRef), 0);
    // Nothing between here and the metatable can raise, so __gc always
    // finds the reference constructed.
    new (block) ImageRef(value.image());
    // Attaching the registry metatable both gives __gc and marks the userdata as an image for
    // imageAt.
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kImageMetatable);
    lua_setmetatable(L, -2);
}

// Keys are pushed before values so the table sits at -3 for lua_rawset, which bypasses
// metamethods.
void pushDictionary(lua_State* L, const Dictionary& dictionary, int depth) {
    lua_createtable(L, 0, static_cast<int>(dictionary.size()));
    for (const auto& entry : dictionary) {
        lua_pushlstring(L, entry.first.data(), entry.first.size());
        pushValue(L, entry.second, depth + 1);
        lua_rawset(L, -3);
    }
}

void pushValue(lua_State* L, const Value& value, int depth) {
    // protectedCall passes depth 0 for the argument table, so a value 101 levels below it raises;
    // luaL_error longjmps, which is why this runs only in protected mode.
    if (depth > kMaxDepth) luaL_error(L, "a structure nests more than %d levels deep", kMaxDepth);
    // Four slots cover the deepest push sequence of one level: table, key or nested table, and
    // value.
    luaL_checkstack(L, 4, "a structure nests too deeply");
    using K = Value::Kind;
    switch (value.kind()) {
    case K::Null: lua_pushnil(L); break;
    case K::Boolean: lua_pushboolean(L, *value.boolean()); break;
    case K::Integer: lua_pushinteger(L, *value.integer()); break;
    case K::Real: lua_pushnumber(L, *value.real()); break;
    case K::String: lua_pushlstring(L, value.string()->data(), value.string()->size()); break;
    case K::Data: {
        const foundation::Data* data = value.data();
        lua_pushlstring(L, reinterpret_cast<const char*>(data->data()), data->size());
        break;
    }
    // Only the Unix time is passed, so a date comes back from Lua as a plain number.
    case K::Date: lua_pushnumber(L, value.date()->unixTime()); break;
    case K::Array: {
        const Array& array = *value.array();
        lua_createtable(L, static_cast<int>(array.size()), 0);
        for (std::size_t i = 0; i < array.size(); ++i) {
            pushValue(L, array[i], depth + 1);
            // Element i of the Array goes to Lua index i + 1.
            lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
        }
        break;
    }
    // pushDictionary adds one level for its entries itself.
    case K::Dictionary: pushDictionary(L, *value.dictionary(), depth); break;
    case K::Color: {
        auto c = *value.color();
        const NumberField fields[] = {{"red", c.red}, {"green", c.green}, {"blue", c.blue}, {"alpha", c.alpha}};
        pushRecord(L, fields);
        break;
    }
    case K::Image: pushImage(L, value); break;
    case K::Point: {
        auto p = *value.point();
        const NumberField fields[] = {{"x", p.x}, {"y", p.y}};
        pushRecord(L, fields);
        break;
    }
    case K::Size: {
        auto s = *value.size();
        const NumberField fields[] = {{"width", s.width}, {"height", s.height}};
        pushRecord(L, fields);
        break;
    }
    case K::Rect: {
        auto r = *value.rect();
        const NumberField fields[] = {
            {"x", r.origin.x}, {"y", r.origin.y}, {"width", r.size.width}, {"height", r.size.height}};
        pushRecord(L, fields);
        break;
    }
    case K::Event: {
        // The value owns the event; the temporary handle may go.
        const foundation::Event* event = value.event().get();
        if (event) {
            pushEvent(L, *event);
        } else {
            lua_pushnil(L);
        }
        break;
    }
    case K::Url: lua_pushlstring(L, value.url()->string.data(), value.url()->string.size()); break;
    }
}

// Reads through _G with lua_gettable, which honours metamethods and so may run script code or
// raise; only protected functions call it.
void pushGlobal(lua_State* L, std::string_view name) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushlstring(L, name.data(), name.size());
    lua_gettable(L, -2);
    // Drops the globals table, leaving just the value.
    lua_remove(L, -2);
}

// Argument 1 is a light userdata pointing to the string_view in hasGlobalFunction's frame.
int protectedGetGlobal(lua_State* L) {
    pushGlobal(L, *static_cast<const std::string_view*>(lua_touserdata(L, 1)));
    return 1;
}

// Lives on call's stack and reaches protectedCall as a light userdata; it is valid only for the
// duration of that pcall.
struct CallRequest {
    std::string_view function;
    const Dictionary* arguments;
    double number;
};

int protectedCall(lua_State* L) {
    const auto& request = *static_cast<const CallRequest*>(lua_touserdata(L, 1));
    // Drops the light userdata so the looked-up function lands at index 1.
    lua_settop(L, 0);
    pushGlobal(L, request.function);
    if (!lua_isfunction(L, 1)) {
        // The name is pushed as a Lua string because a string_view need not end in a zero byte,
        // which %s needs.
        lua_pushlstring(L, request.function.data(), request.function.size());
        return luaL_error(L, "the script's %s is a %s, not a function", lua_tostring(L, -1), luaL_typename(L, 1));
    }
    pushDictionary(L, *request.arguments, 0);
    lua_pushnumber(L, request.number);
    // Exactly one result is kept: extra results are dropped and none becomes nil.
    lua_call(L, 2, 1);
    return 1;
}

// Runs f in protected mode with `data` as its one argument.
int runProtected(lua_State* L, lua_CFunction f, const void* data, int results) {
    // Returns lua_pcall's status; on failure the error object is left on top for errorMessage.
    lua_pushcfunction(L, f);
    lua_pushlightuserdata(L, const_cast<void*>(data));
    return lua_pcall(L, 1, results, 0);
}

// ---------------------------------------------------------------- reading back
//
// Outside protected mode: only calls that never raise (no allocation on the
// Lua side except lua_checkstack, which reports failure instead).

// Restores the stack however the reader leaves.
class StackGuard {
public:
    // Records the top now and restores it on destruction, which also drops a result or error
    // object the caller has finished with.
    explicit StackGuard(lua_State* L) : L_(L), top_(lua_gettop(L)) {}
    ~StackGuard() { lua_settop(L_, top_); }
    StackGuard(const StackGuard&) = delete;
    StackGuard& operator=(const StackGuard&) = delete;

private:
    lua_State* L_;
    int top_;
};

const ImageRef* imageAt(lua_State* L, int index) {
    // lua_getmetatable pushes nothing and returns 0 when the value has none, so only the success
    // path needs popping.
    if (!lua_checkstack(L, 2) || !lua_getmetatable(L, index)) return nullptr;
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kImageMetatable);
    // Compares with the registry copy by identity; scripts cannot obtain that metatable, since its
    // __metatable field makes getmetatable return false.
    bool isImage = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    return isImage ? static_cast<const ImageRef*>(lua_touserdata(L, index)) : nullptr;
}

// The text tostring gives a key that is not a string.
std::string keyText(lua_State* L, int index) {
    char text[96];
    switch (lua_type(L, index)) {
    case LUA_TNUMBER:
        if (lua_isinteger(L, index)) {
            std::snprintf(text, sizeof text, LUA_INTEGER_FMT, static_cast<LUAI_UACINT>(lua_tointeger(L, index)));
        } else {
            std::snprintf(text, sizeof text, LUA_NUMBER_FMT, static_cast<LUAI_UACNUMBER>(lua_tonumber(L, index)));
            // %.14g prints 2.0 as "2", so ".0" is appended to give "2.0"; "1e+20" and "-inf"
            // contain other characters and stay as printed.
            if (text[std::strspn(text, "-0123456789")] == '\0') std::strcat(text, ".0");  // looks like an integer
        }
        return text;
    case LUA_TBOOLEAN: return lua_toboolean(L, index) ? "true" : "false";
    default:
        // Other keys become type name and address, text that differs from run to run.
        std::snprintf(text, sizeof text, "%s: %p", luaL_typename(L, index), lua_topointer(L, index));
        return text;
    }
}

// Turns one Lua value into a Value without raising; one Reader is used per output, so its counters
// and open-table list cover that output alone.
class Reader {
public:
    Reader(lua_State* L, std::string& error) : L_(L), error_(error) {}

    bool read(int index, Value& out) {
        // Made absolute because reading tables pushes values and would shift a relative index.
        index = lua_absindex(L_, index);
        // Every value counts, tables included, and a subtable reached twice counts twice.
        if (++converted_ > kMaxConvertedValues) return fail("the structure holds more than a million values");
        switch (lua_type(L_, index)) {
        case LUA_TNIL: out = Value(); return true;
        case LUA_TBOOLEAN: out = lua_toboolean(L_, index) != 0; return true;
        case LUA_TNUMBER:
            if (lua_isinteger(L_, index)) {
                out = static_cast<std::int64_t>(lua_tointeger(L_, index));
            } else {
                out = static_cast<double>(lua_tonumber(L_, index));
            }
            return true;
        case LUA_TSTRING: {
            std::size_t length = 0;
            const char* s = lua_tolstring(L_, index, &length);
            out = std::string(s, length);
            return true;
        }
        case LUA_TTABLE: return readTable(index, out);
        case LUA_TUSERDATA:
            // Only userdata carrying the image metatable converts; any other userdata falls
            // through to the failure below.
            if (const ImageRef* image = imageAt(L_, index)) {
                out = *image;
                return true;
            }
            break;
        }
        return fail(std::string("a ") + luaL_typename(L_, index) + " has no port value");
    }

private:
    // Stores the message and returns false, which each level of the recursion passes straight up.
    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    bool readTable(int index, Value& out) {
        // The table's address identifies it for the cycle check.
        const void* table = lua_topointer(L_, index);
        // open_ holds only the tables enclosing this one, so a table repeated as siblings is
        // allowed; only a table inside itself fails.
        if (std::find(open_.begin(), open_.end(), table) != open_.end()) return fail("a table contains itself");
        // open_.size() is the current nesting: with 100 tables open, a 101st fails.
        if (open_.size() >= kMaxDepth || !lua_checkstack(L_, 4)) {
            return fail("tables nest more than " + std::to_string(kMaxDepth) + " levels deep");
        }
        // Restores the stack even when readArray or readDictionary return early with values still
        // pushed.
        StackGuard guard(L_);
        open_.push_back(table);
        lua_Integer length = sequenceLength(index);
        bool ok = length >= 0 ? readArray(index, length, out) : readDictionary(index, out);
        open_.pop_back();
        return ok;
    }

    // n when the keys are exactly 1..n, otherwise -1.
    lua_Integer sequenceLength(int index) {
        lua_Integer count = 0, largest = 0;
        bool sequence = true;
        lua_pushnil(L_);
        while (lua_next(L_, index)) {
            ++count;
            // Keys are distinct, so if every key is a positive integer and the largest equals the
            // count, the keys are exactly 1..n: {[1]=a, [3]=b} has count 2 but largest 3 and is a
            // dictionary, and {} gives 0, an empty array.
            if (sequence && lua_isinteger(L_, -2) && lua_tointeger(L_, -2) >= 1) {
                largest = std::max(largest, lua_tointeger(L_, -2));
            } else {
                sequence = false;
            }
            // Pops only the value; lua_next needs the key left on the stack to continue.
            lua_pop(L_, 1);
        }
        return sequence && largest == count ? count : -1;
    }

    bool readArray(int index, lua_Integer length, Value& out) {
        Array array;
        // The reserve is capped because read rejects anything past kMaxConvertedValues anyway.
        array.reserve(std::min(static_cast<std::size_t>(length), kMaxConvertedValues));
        for (lua_Integer i = 1; i <= length; ++i) {
            // lua_rawgeti reads without metamethods, so no script code runs here.
            lua_rawgeti(L_, index, i);
            Value element;
            if (!read(-1, element)) return false;
            array.append(std::move(element));
            lua_pop(L_, 1);
        }
        out = std::move(array);
        return true;
    }

    bool readDictionary(int index, Value& out) {
        struct Entry {
            std::string key;
            bool converted;  // the key was not a string
            Value value;
        };
        std::vector<Entry> entries;
        lua_pushnil(L_);
        while (lua_next(L_, index)) {
            Entry entry;
            // Numbers, booleans and other non-strings are keyed by keyText's rendering.
            entry.converted = lua_type(L_, -2) != LUA_TSTRING;
            if (entry.converted) {
                entry.key = keyText(L_, -2);
            } else {
                std::size_t length = 0;
                const char* key = lua_tolstring(L_, -2, &length);
                entry.key.assign(key, length);
            }
            if (!read(-1, entry.value)) return false;
            entries.push_back(std::move(entry));
            lua_pop(L_, 1);
        }
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            // Sorts by key text, and for equal texts puts the string key before the converted one.
            return a.key != b.key ? a.key < b.key : !a.converted && b.converted;
        });
        Dictionary dictionary;
        dictionary.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // Keeps the first of equal keys, which after the sort is the string key: {["1.5"]="a",
            // [1.5]="b"} gives "1.5" = "a".
            if (i > 0 && entries[i].key == entries[i - 1].key) continue;
            dictionary.set(entries[i].key, std::move(entries[i].value));
        }
        out = std::move(dictionary);
        return true;
    }

    lua_State* L_;
    std::string& error_;
    std::vector<const void*> open_;  // the tables being read, outermost first
    // Values read so far by this Reader; never reset, so kMaxConvertedValues bounds the whole
    // output.
    std::size_t converted_ = 0;
};

}  // namespace

// ---------------------------------------------------------------- LuaSandbox

LuaSandbox::LuaSandbox(LuaBudget budget) : accounts_(std::make_unique<Accounts>()) {
    accounts_->budget = budget;
}

std::unique_ptr<LuaSandbox> LuaSandbox::create(LuaBudget budget, std::string& error) {
    // A zero instruction budget would fail the first hook call, and a zero memory budget could not
    // hold a state.
    if (budget.instructions <= 0 || budget.memoryBytes == 0) {
        error = "the instruction and memory budgets must be positive";
        return nullptr;
    }
    std::unique_ptr<LuaSandbox> sandbox(new LuaSandbox(budget));
    // The allocator's user data is accounts_, owned by the sandbox, so it outlives the state.
    lua_State* L = lua_newstate(allocate, sandbox->accounts_.get());
    // lua_newstate returns null when allocate refuses the memory for the initial state.
    if (!L) {
        error = "a memory budget of " + std::to_string(budget.memoryBytes) + " bytes cannot hold a Lua state";
        return nullptr;
    }
    // Set before anything below can fail, so when create returns null, the destructor closes the
    // state.
    sandbox->L_ = L;
    lua_atpanic(L, panic);
    // Installs the count hook and resets the tally before any Lua code runs.
    sandbox->startRun();
    if (int status = runProtected(L, openSandbox, nullptr, 0); status != LUA_OK) {
        error = sandbox->errorMessage(status);
        return nullptr;
    }
    return sandbox;
}

LuaSandbox::~LuaSandbox() {
    // Only a sandbox whose lua_newstate failed has no state.
    if (!L_) return;
    startRun();  // finalizers the script set run within a fresh budget
    lua_close(L_);
}

const LuaBudget& LuaSandbox::budget() const { return accounts_->budget; }

std::size_t LuaSandbox::memoryInUse() const { return accounts_->memoryInUse; }

void LuaSandbox::startRun() {
    accounts_->instructionsRun = 0;
    // Budget 300 gives interval 300, so the first hook call brings the tally to the budget and
    // raises; budget 1,000,000 gives interval 1000.
    accounts_->hookInterval = static_cast<int>(std::min<std::int64_t>(accounts_->budget.instructions, kHookInterval));
    lua_sethook(L_, countInstructions, LUA_MASKCOUNT, accounts_->hookInterval);
}

// Reads the error object on top of the stack; the caller's StackGuard later removes it.
std::string LuaSandbox::errorMessage(int status) const {
    if (status == LUA_ERRMEM) {
        return "not enough memory (the script may use " + std::to_string(accounts_->budget.memoryBytes) + " bytes)";
    }
    // The value is already a string, so lua_tostring converts nothing here.
    if (lua_type(L_, -1) == LUA_TSTRING) return lua_tostring(L_, -1);
    return std::string("(error object is a ") + luaL_typename(L_, -1) + " value)";
}

bool LuaSandbox::runChunk(std::string_view source, const std::string& chunkName, std::string& error) {
    StackGuard guard(L_);
    startRun();
    // Mode "t" refuses binary chunks, as load does for scripts.
    int status = luaL_loadbufferx(L_, source.data(), source.size(), chunkName.c_str(), "t");
    // Runs the chunk only when it compiled; either way a failure leaves its message on top.
    if (status == LUA_OK) status = lua_pcall(L_, 0, 0, 0);
    if (status != LUA_OK) {
        error = errorMessage(status);
        return false;
    }
    return true;
}

bool LuaSandbox::hasGlobalFunction(std::string_view name) {
    StackGuard guard(L_);
    startRun();
    // The lookup runs protected because _G may have metamethods; the found value stays on the
    // stack until the guard clears it.
    return runProtected(L_, protectedGetGlobal, &name, 1) == LUA_OK && lua_isfunction(L_, -1);
}

std::optional<Dictionary> LuaSandbox::call(std::string_view name, const Dictionary& arguments, double number,
                                           std::span<const std::string> wanted, std::string& error) {
    StackGuard guard(L_);
    startRun();
    const CallRequest request{name, &arguments, number};
    if (int status = runProtected(L_, protectedCall, &request, 1); status != LUA_OK) {
        error = errorMessage(status);
        return std::nullopt;
    }
    // runProtected asked for one result, so it is on top.
    int result = lua_gettop(L_);
    if (lua_isnil(L_, result)) return Dictionary();
    if (!lua_istable(L_, result)) {
        error = std::string(name) + " returned a " + luaL_typename(L_, result) + ", not a table";
        return std::nullopt;
    }
    // Reserves room for lua_next's key and value and the slots Reader needs, and fails without
    // raising if it cannot.
    if (!lua_checkstack(L_, 4)) {
        error = "not enough memory to read what " + std::string(name) + " returned";
        return std::nullopt;
    }
    Dictionary values;
    lua_pushnil(L_);
    // Only string keys are read as text, so lua_tolstring converts no key during the traversal.
    while (lua_next(L_, result)) {
        if (lua_type(L_, -2) == LUA_TSTRING) {
            std::size_t length = 0;
            const char* s = lua_tolstring(L_, -2, &length);
            std::string_view key(s, length);
            if (std::find(wanted.begin(), wanted.end(), key) != wanted.end()) {
                Value value;
                // A fresh Reader per output gives each output its own value limit.
                Reader reader(L_, error);
                if (!reader.read(-1, value)) {
                    // Prefixes Reader's message with the output's name.
                    error = "output \"" + std::string(key) + "\": " + error;
                    return std::nullopt;
                }
                // The key points into a Lua string that stays valid while it is on the stack,
                // which holds until after this line.
                values.set(key, std::move(value));
            }
        }
        lua_pop(L_, 1);
    }
    return values;
}

}  // namespace ov::composition
