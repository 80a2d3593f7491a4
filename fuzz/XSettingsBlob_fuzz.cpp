// The desktop's settings property is written by another X client: any bytes at all.

#include "Velvane/platform/linux/XSettingsBlob.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)velvane::XSettingsBlob::integerSetting({data, size}, "Net/DoubleClickTime");
    (void)velvane::XSettingsBlob::integerSetting({data, size}, "");
    return 0;
}
