// Property lists, XML and binary: whatever the reader accepts must write
// back, and a binary round trip must give the same value.

#include "foundation/PropertyList.h"
#include "fuzz/FuzzTarget.h"

using namespace ov::foundation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto read = readPropertyList(ov::fuzz::bytes(data, size));
    if (!read.value) {
        if (read.error.empty()) ov::fuzz::fail("refused without a reason");
        return 0;
    }
    std::string description = describe(*read.value);
    for (auto format : {PropertyListFormat::Binary, PropertyListFormat::Xml}) {
        std::string why;
        auto written = writePropertyList(*read.value, format, &why);
        // Strings with NUL bytes read from binary lists are the one thing the
        // writer refuses, and it says so.
        if (!written) {
            if (why.empty()) ov::fuzz::fail("not written, without a reason");
            continue;
        }
        auto again = readPropertyList(*written);
        if (!again.value) ov::fuzz::fail("what was written does not read back");
        // XML keeps dates to the second; binary keeps everything.
        if (format == PropertyListFormat::Binary && describe(*again.value) != description)
            ov::fuzz::fail("a binary round trip changed the value");
    }
    return 0;
}
