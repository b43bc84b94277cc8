#pragma once

// The Lua side of script patches: one sandboxed state with an instruction
// and a memory budget, and the conversions between foundation::Value and Lua.
//
// The Debian Lua is built as C, so a Lua error is a longjmp. Everything that
// can raise one runs inside lua_pcall, in functions that own nothing with a
// destructor; the code that reads results back into Values runs outside and
// calls only functions that never raise.
//
// Values as Lua sees them: null is nil; booleans, integers, reals and strings
// are themselves; arrays are sequences and dictionaries tables; a colour is
// {red=, green=, blue=, alpha=}, a point {x=, y=}, a size {width=, height=},
// a rect {x=, y=, width=, height=}; an event is a table of its fields; an
// image is an opaque userdata that comes back as the same image; data and
// URLs are strings, dates Unix times.
//
// And back: a table whose keys are exactly 1..n is an array (so {} is an
// empty array); any other table is a dictionary whose keys are sorted, keys
// that are not strings written as tostring writes them (a string key wins
// over a converted one with the same text). Functions, foreign userdata,
// tables that contain themselves or nest too deeply have no value.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/Value.h"

struct lua_State;

namespace ov::composition {

struct LuaBudget {
    std::int64_t instructions = 1'000'000;  // virtual-machine instructions per run
    std::size_t memoryBytes = 32u << 20;    // everything the state holds at once
};

// Owned by one patch and used by one thread at a time; never shared.
class LuaSandbox {
public:
    // The base, math, string, table and utf8 libraries without dofile,
    // loadfile and require; load accepts text chunks only. Null with `error`
    // set when the state does not fit the memory budget.
    static std::unique_ptr<LuaSandbox> create(LuaBudget budget, std::string& error);
    ~LuaSandbox();
    LuaSandbox(const LuaSandbox&) = delete;
    LuaSandbox& operator=(const LuaSandbox&) = delete;

    // Compiles `source` as a text chunk named `chunkName` (as Lua's messages
    // name it) and runs it within the budgets. False with `error` set to
    // Lua's message, which names the line.
    bool runChunk(std::string_view source, const std::string& chunkName, std::string& error);

    bool hasGlobalFunction(std::string_view name);

    // Calls the global function `name` with (a table of `arguments`,
    // `number`) within the budgets. Gives the entries of the table it returns
    // whose string keys `wanted` lists, converted to Values; an empty
    // dictionary when it returns nothing. Null with `error` set when the call
    // raises an error or exceeds a budget, when it returns anything but a
    // table or nil, or when a wanted entry has no value. May throw
    // std::bad_alloc; the state stays usable.
    std::optional<foundation::Dictionary> call(std::string_view name, const foundation::Dictionary& arguments,
                                               double number, std::span<const std::string> wanted,
                                               std::string& error);

    const LuaBudget& budget() const;
    std::size_t memoryInUse() const;

    struct Accounts;  // the allocator's and the instruction hook's bookkeeping

private:
    explicit LuaSandbox(LuaBudget budget);
    void startRun();
    std::string errorMessage(int status) const;

    std::unique_ptr<Accounts> accounts_;  // outlives the state, which points to it
    lua_State* L_ = nullptr;
};

}  // namespace ov::composition
