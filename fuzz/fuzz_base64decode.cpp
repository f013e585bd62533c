// Base64Decode on any text: never outside its buffers, never more than it may write; and on
// text it encoded itself from the input (one line or wrapped), the input back exactly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "events/Base64Decode.h"

namespace {

std::string Encode(const std::uint8_t* in, std::size_t n, std::size_t wrap) {
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t column = 0;
    auto put = [&](char c) {
        if (wrap && column == wrap) {
            out += "\r\n";
            column = 0;
        }
        out += c;
        ++column;
    };
    for (std::size_t i = 0; i < n; i += 3) {
        const unsigned b0 = in[i], b1 = i + 1 < n ? in[i + 1] : 0, b2 = i + 2 < n ? in[i + 2] : 0;
        put(a[b0 >> 2]);
        put(a[((b0 & 3) << 4) | (b1 >> 4)]);
        put(i + 1 < n ? a[((b1 & 15) << 2) | (b2 >> 6)] : '=');
        put(i + 2 < n ? a[b2 & 63] : '=');
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Exactly-sized heap copies, so that any read or write past either end is caught.
    {
        std::unique_ptr<char[]> text(new char[size]);
        if (size) std::memcpy(text.get(), data, size);
        std::unique_ptr<unsigned char[]> out(new unsigned char[size]);
        const std::size_t n = Base64Decode(text.get(), size, out.get());
        if (n > size || n > (size + 3) / 4 * 3) std::abort();
    }
    for (const std::size_t wrap : {std::size_t{0}, std::size_t{76}, std::size_t{4}}) {
        const std::string encoded = Encode(data, size, wrap);
        std::unique_ptr<unsigned char[]> out(new unsigned char[encoded.size()]);
        const std::size_t n = Base64Decode(encoded.data(), encoded.size(), out.get());
        if (n != size || (size && std::memcmp(out.get(), data, size) != 0)) std::abort();
    }
    return 0;
}
