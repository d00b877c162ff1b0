// The search for a damaged photo's EXIF preview picture over any bytes: whatever its segment
// lengths, directory offsets and entry counts claim, it reads nothing outside the input, and a
// picture it names lies inside the input, starts as a JPEG and is at least 128 bytes long. Input:
// the photo itself.
#include <cstdint>

#include "engine/preview_side_files.h"
#include "formats/file_check.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t offset = 0;
    uint32_t length = 0;
    if (!Ntfs::FindExifPreview(data, size, offset, length))
        return 0;
    FUZZ_CHECK(offset < size && length <= size - offset, "a preview picture outside the photo");
    FUZZ_CHECK(length >= 128 && data[offset] == 0xFF && data[offset + 1] == 0xD8, "a preview that is no JPEG");
    FileCheck::Check(data + offset, length, L".jpg");
    return 0;
}
