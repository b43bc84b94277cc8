#pragma once

// Helpers for engine tests: compositions written inline, and two patch
// classes that record what evaluation does.

#include <string>
#include <vector>

#include "composition/Composition.h"
#include "composition/Patch.h"

namespace ov::test {

// Wraps the inside of a root dictionary ("<key>rootPatch</key>...") in a
// property-list document.
std::string plistDocument(const std::string& rootEntries);

// Loads a composition from a rootPatch body: nodes, connections, ... as XML.
composition::Composition::LoadReport loadRootPatch(const std::string& rootPatchBody, const std::string& extraRootEntries = "");

struct Recorded {
    std::vector<foundation::Value> values;  // what TestRecorder saw, in order
    int processorRuns = 0;                  // executions of TestProcessor
};
Recorded& recorded();

// Registers, once per process:
//  "TestProcessor": processor, input "in" (number) -> output "out" = in;
//                   counts its executions.
//  "TestPassThrough": processor, virtual "in" -> "out" unchanged.
//  "TestRecorder":  consumer, input "value" (virtual), appends it to
//                   recorded().values; fails (returns false) when the
//                   value equals its "failAt" input (index, default -1 never).
void registerTestPatches();

}  // namespace ov::test
