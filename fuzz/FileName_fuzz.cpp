#include "Ombrel/files/FileTransfer.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

// A name as a phone may offer it. Whatever comes in, a cleaned name must be safe to create
// inside the destination folder: one short component, hidden by nothing, leading nowhere else.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view offered(reinterpret_cast<const char*>(data), size);
    const auto name = ombrel::FileTransfer::sanitizedName(offered);
    if (!name) return 0;
    if (name->empty() || name->size() > ombrel::FileTransfer::maxNameBytes) std::abort();
    if (name->find_first_of("/\\:") != std::string::npos || name->find('\0') != std::string::npos) std::abort();
    if ((*name)[0] == '.' || (*name)[0] == ' ') std::abort();
    if (*name == "." || *name == "..") std::abort();
    const auto numbered = ombrel::FileTransfer::numberedName(*name, 1000);
    if (numbered.size() > ombrel::FileTransfer::maxNameBytes + 5 || numbered.find('/') != std::string::npos) {
        std::abort();
    }
    return 0;
}
