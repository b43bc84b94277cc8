// Property lists, XML and binary: whatever the reader accepts must write
// back, and read again as the same value.

#include <cmath>

#include "foundation/PropertyList.h"
#include "fuzz/FuzzTarget.h"

using namespace ov::foundation;

namespace {

// Equal but for what the formats cannot keep: libplist hands dates over as
// whole microseconds (truncated, so a round trip may lose one), and XML
// keeps them to the second. Reals must keep their value (XML writes -0 as 0;
// any NaN is NaN).
bool same(const Value& a, const Value& b, double dateTolerance) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case Value::Kind::Real: {
        double x = *a.real(), y = *b.real();
        return (std::isnan(x) && std::isnan(y)) || x == y;
    }
    case Value::Kind::Date:
        return std::abs(a.date()->sinceReferenceDate - b.date()->sinceReferenceDate) <= dateTolerance;
    case Value::Kind::Array: {
        const Array &x = *a.array(), &y = *b.array();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!same(x[i], y[i], dateTolerance)) return false;
        return true;
    }
    case Value::Kind::Dictionary: {
        const Dictionary &x = *a.dictionary(), &y = *b.dictionary();
        if (x.size() != y.size()) return false;
        for (const auto& [key, value] : x) {
            const Value* other = y.find(key);
            if (!other || !same(value, *other, dateTolerance)) return false;
        }
        return true;
    }
    default: return a == b;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto read = readPropertyList(ov::fuzz::bytes(data, size));
    if (!read.value) {
        if (read.error.empty()) ov::fuzz::fail("refused without a reason");
        return 0;
    }
    (void)describe(*read.value);
    for (auto format : {PropertyListFormat::Binary, PropertyListFormat::Xml}) {
        std::string why;
        auto written = writePropertyList(*read.value, format, &why);
        // What no property list may hold (text that is not UTF-8, NULs from
        // a binary list) is refused, with the reason.
        if (!written) {
            if (why.empty()) ov::fuzz::fail("not written, without a reason");
            continue;
        }
        auto again = readPropertyList(*written);
        if (!again.value) ov::fuzz::fail("what was written does not read back");
        if (!same(*read.value, *again.value, format == PropertyListFormat::Binary ? 2e-6 : 1.0))
            ov::fuzz::fail("a round trip changed the value");
    }
    return 0;
}
