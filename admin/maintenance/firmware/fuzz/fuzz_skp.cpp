// libFuzzer target: any bytes as a firmware package. The reader must
// refuse or accept without reading outside the bytes, and every record of
// an accepted package must be readable piece by piece; the image loaded
// whole agrees with the reader.
#include "admin/maintenance/firmware/firmwareImage.h"
#include "admin/maintenance/firmware/skpPackage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TSkpMemorySource source(data, size);
    TFirmwareImage image;
    const TSkpError loaded = image.Load(source);
    TSkpPackage package;
    if (package.Open(&source) != TSkpError::None) {
        if (loaded == TSkpError::None)
            std::abort();
        return 0;
    }
    bool allChecked = true;
    // An accepted package: its records lie inside the bytes, without gaps.
    uint64_t end = kSkpHeaderSize + uint64_t(kSkpEntrySize) * uint64_t(package.RecordCount());
    for (int i = 0; i < package.RecordCount(); ++i) {
        TSkpRecord r;
        if (package.Record(i, r) != TSkpError::None || r.dataOffset != end)
            std::abort();
        end += r.length;
        uint16_t crc = 0;
        const TSkpError check = package.CheckRecord(r, &crc);
        if (check != TSkpError::None && check != TSkpError::BadChecksum)
            std::abort();
        allChecked = allChecked && check == TSkpError::None;
        if (loaded == TSkpError::None
            && (image.Records()[size_t(i)].crc != crc || image.Records()[size_t(i)].data.size() != r.EvenLength()))
            std::abort();
        uint8_t piece[230];
        for (uint64_t at = 0; at < r.EvenLength(); at += sizeof piece) {
            const size_t n = size_t(r.EvenLength() - at < sizeof piece ? r.EvenLength() - at : sizeof piece);
            if (package.ReadData(r, at, piece, n) != TSkpError::None)
                std::abort();
        }
    }
    if (end != size)
        std::abort();
    // The image takes exactly the packages whose every record adds up.
    if (loaded != TSkpError::TooLarge && (loaded == TSkpError::None) != allChecked)
        std::abort();
    return 0;
}
