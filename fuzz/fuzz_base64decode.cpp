// Base64Decode on any text: never outside its buffers, never more than it may write; and on
// the input encoded by the simulator (one line or wrapped), the input back exactly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "devicesim/SmartEventBuilder.h"
#include "codec/Base64Decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Exactly-sized heap copies, so that any read or write past either end is caught.
    {
        std::unique_ptr<char[]> text(new char[size]);
        if (size) std::memcpy(text.get(), data, size);
        std::unique_ptr<unsigned char[]> out(new unsigned char[size]);
        const std::size_t n = Base64Decode(text.get(), size, out.get());
        if (n > size || n > (size + 3) / 4 * 3) std::abort();
    }
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const std::size_t wrap : {std::size_t{0}, std::size_t{76}, std::size_t{4}}) {
        const std::string encoded = devsim::Base64Encode(bytes, wrap);
        std::unique_ptr<unsigned char[]> out(new unsigned char[encoded.size()]);
        const std::size_t n = Base64Decode(encoded.data(), encoded.size(), out.get());
        if (n != size || (size && std::memcmp(out.get(), data, size) != 0)) std::abort();
    }
    return 0;
}
