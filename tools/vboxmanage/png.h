// A minimal PNG encoder (RGB, uncompressed deflate blocks) for screenshots.
#ifndef HC_TOOLS_VBOXMANAGE_PNG_H
#define HC_TOOLS_VBOXMANAGE_PNG_H

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

uint32_t crc32(const unsigned char* data, size_t size, uint32_t crc = 0);
// `rgb` holds width * height * 3 bytes, row by row.
std::string encode_png(int width, int height, const std::vector<unsigned char>& rgb);
// The picture a screenshot shows: a grey screen with a text cursor.
std::string screenshot_png();

}  // namespace standin

#endif
