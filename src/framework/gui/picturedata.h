// The picture blocks that the build's picture generator writes: GdkPixdata in read-only data.
#pragma once

#include <cstddef>

// One GdkPixdata block: the 24-byte header words followed by the pixel rows.
struct PictureBlock {
    const unsigned char* data; // 4-byte aligned, as the inline-pixbuf loader needs
    size_t length;
};

inline constexpr int pictureCount = 13;

// The pictures in the order of enum Picture (pictures.h).
extern const PictureBlock pictureBlocks[pictureCount];
// The icon form's own copies of the screen-row, master-server-row and server-row pictures.
extern const PictureBlock iconFormBlocks[3];
