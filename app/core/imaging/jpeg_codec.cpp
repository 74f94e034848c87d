#include "app/core/imaging/jpeg_codec.h"

#include "app/core/files/atomic_file.h"

#include <stdexcept>

namespace app {

RgbImage decodeFile(const JpegCodec& codec, const std::string& path)
{
    std::string bytes, reason;
    if (!readRegularFile(path, bytes, nullptr, &reason))
        throw std::runtime_error("Unable to read " + path + ": " + reason);
    try {
        return codec.decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

} // namespace app
