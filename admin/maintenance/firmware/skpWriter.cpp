/*
 * Builds firmware packages. SkpPackageBytes assembles one in memory from records given whole, in
 * the layout TSkpPackage reads. SkpWritePackage writes one to disk from input files, reading each
 * file twice: first in pieces to find its length and checksum for the table, which precedes all
 * data, then to copy its bytes after the table in the same order.
 */
#include "admin/maintenance/firmware/skpWriter.h"

#include "admin/maintenance/firmware/skpPackage.h"

#include <cstdio>
#include <limits>
#include <memory>

namespace {

// Least significant byte first, as the reader's Le32 expects.
void PutLe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// Same field order as the reader's Decode: type, length, then the checksum low byte first.
void PutEntry(std::vector<uint8_t>& out, int32_t type, uint32_t length, uint16_t checksum)
{
    PutLe32(out, uint32_t(type));
    PutLe32(out, length);
    out.push_back(uint8_t(checksum));
    out.push_back(uint8_t(checksum >> 8));
}

// Lets unique_ptr close each file on every return path, including every early fail.
struct TFileCloser {
    void operator()(std::FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using TFile = std::unique_ptr<std::FILE, TFileCloser>;

} // namespace

// Types, counts and lengths are taken as given and cast to 32 bits without checks, so the result
// may be a package the reader refuses, such as one with type 7.
std::vector<uint8_t> SkpPackageBytes(const std::vector<TSkpMemoryRecord>& records)
{
    std::vector<uint8_t> out(kSkpMagic, kSkpMagic + 4);
    PutLe32(out, kSkpFormatCode);
    PutLe32(out, uint32_t(records.size()));
    for (const auto& r : records)
        PutEntry(out, r.type, uint32_t(r.data.size()), SkpChecksum(r.data.data(), r.data.size()));
    for (const auto& r : records)
        out.insert(out.end(), r.data.begin(), r.data.end());
    return out;
}

bool SkpWritePackage(const std::string& out, const std::vector<TSkpInput>& inputs, std::string* why)
{
    // Records the reason only when the caller asked for it, and always yields false.
    auto fail = [&](const std::string& text) {
        if (why)
            *why = text;
        return false;
    };
    if (inputs.empty())
        return fail("no records");
    // The reader takes the count as signed and refuses anything not above 0, so the count must fit
    // in int32.
    if (inputs.size() > size_t(std::numeric_limits<int32_t>::max()))
        return fail("too many records");
    std::vector<uint8_t> table(kSkpMagic, kSkpMagic + 4);
    PutLe32(table, kSkpFormatCode);
    PutLe32(table, uint32_t(inputs.size()));
    // One piece-sized buffer serves both passes, so no input is held whole.
    std::vector<uint8_t> piece(TSkpPackage::kPieceSize);
    // First pass: each input's length and checksum, read in pieces.
    for (const auto& in : inputs) {
        if (in.type < 0 || in.type > kSkpMaxRecordType)
            return fail("type " + std::to_string(in.type) + " outside 0 to 6");
        TFile f(std::fopen(in.path.c_str(), "rb"));
        if (!f)
            return fail("cannot read " + in.path);
        uint64_t length = 0;
        uint32_t sum = 0;
        // fread returns 0 both at the end and on error; ferror below tells the two apart.
        while (size_t n = std::fread(piece.data(), 1, piece.size(), f.get())) {
            length += n;
            sum += SkpChecksum(piece.data(), n);
        }
        if (std::ferror(f.get()))
            return fail("cannot read " + in.path);
        // The length is counted in 64 bits, so a file over 4 GiB is refused rather than wrapped
        // into a short length.
        if (length > std::numeric_limits<uint32_t>::max())
            return fail(in.path + " is larger than a record can be");
        PutEntry(table, in.type, uint32_t(length), uint16_t(sum));
    }
    // The output is opened only after every input was read, so a bad input leaves an existing
    // output file untouched.
    TFile o(std::fopen(out.c_str(), "wb"));
    if (!o)
        return fail("cannot write " + out);
    if (std::fwrite(table.data(), 1, table.size(), o.get()) != table.size())
        return fail("cannot write " + out);
    for (const auto& in : inputs) {
        TFile f(std::fopen(in.path.c_str(), "rb"));
        if (!f)
            return fail("cannot read " + in.path);
        while (size_t n = std::fread(piece.data(), 1, piece.size(), f.get()))
            if (std::fwrite(piece.data(), 1, n, o.get()) != n)
                return fail("cannot write " + out);
    }
    // Flushing reports a failure of buffered writes here; the TFile closer then closes the file.
    if (std::fflush(o.get()) != 0)
        return fail("cannot write " + out);
    return true;
}
