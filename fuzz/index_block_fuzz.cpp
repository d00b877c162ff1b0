// Folder index blocks: the update-sequence repair of one INDX block and every entry its slack (or,
// for a deleted folder, its whole entry area) offers.
// Input: byte 0 bit 0 set for a deleted folder's block, bytes 1-4 the table's record count, then
// the block, of any length up to 64 KiB (the real ones are 4 KiB).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "storage/index_slack.h"
#include "storage/reference_keys.h"

namespace {

constexpr size_t kHeader = 5;
constexpr size_t kMaxBlock = 65536;

void CheckNames(const Ntfs::IndexScanContext& context) {
    FUZZ_CHECK(context.validBlocks <= 1, "one block counted more than once");
    FUZZ_CHECK(context.slackNames.size() <= context.acceptedNames, "more names kept than accepted");
    for (const auto& [key, name] : context.slackNames) {
        FUZZ_CHECK(Ntfs::KeyRecord(key) >= 24 && Ntfs::KeyRecord(key) < context.recordCount,
                   "a record number");
        FUZZ_CHECK(name.parentRecord < context.recordCount, "a parent record number");
        FUZZ_CHECK(!name.name.empty() && name.name.size() <= 255, "a name's length");
        FUZZ_CHECK(name.name != L"." && name.name != L"..", "a dot name");
        for (wchar_t c : name.name)
            FUZZ_CHECK(c >= 0x20 && c != L'\\' && c != L'/' && c != L':', "a character no file name has");
        FUZZ_CHECK(name.size <= (1ull << 44), "a size");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader || size - kHeader > kMaxBlock)
        return 0;
    Fuzz::Reader in(data, size);
    const bool wholeBlock = in.U8() & 1;
    Ntfs::IndexScanContext context;
    context.recordCount = in.U32();
    const uint32_t length = static_cast<uint32_t>(in.Left());
    // A buffer of exactly the block's length, so that a read past it is caught.
    std::unique_ptr<uint8_t[]> block(new uint8_t[length ? length : 1]);
    std::memcpy(block.get(), in.Here(), length);
    Ntfs::ScanIndexBlock(context, block.get(), length, wholeBlock);
    CheckNames(context);
    return 0;
}
