// The package reader over packages in memory and on disk: a table of good
// and broken packages, the checksum and CRC, where each record's data lie,
// the padding of an odd record, and a table longer than one read piece; the
// image that holds a package read once and checked whole.
#include "admin/maintenance/firmware/firmwareImage.h"
#include "admin/maintenance/firmware/skpCrc.h"
#include "admin/maintenance/firmware/skpPackage.h"
#include "admin/maintenance/firmware/skpWriter.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <unistd.h>

namespace {

using TBytes = std::vector<uint8_t>;

// Bytes first, first + 7, first + 14 and so on, mod 256: Filled(3) is 1, 8, 15. Varied data give
// each record its own checksum and CRC.
TBytes Filled(size_t n, uint8_t first = 1)
{
    TBytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(first + i * 7);
    return b;
}

// Overwrites in place at a byte offset, for corrupting a package that is already built.
void PutLe32(TBytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// Three records of 10, 5 and 500 bytes: header 12 plus table 30 puts the data at 42, 52 and 57,
// and the file at 557 bytes.
TBytes Good()
{
    return SkpPackageBytes({ { 0, Filled(10) }, { 3, Filled(5) }, { 6, Filled(500) } });
}

struct TPackageCase {
    const char* name;
    std::function<TBytes()> make;
    TSkpError expected;
};

// Each broken case starts from a valid package and changes a single field or its size.
const TPackageCase kPackageCases[] = {
    { "good", [] { return Good(); }, TSkpError::None },
    { "oneRecordOf5",
        [] {
            return SkpPackageBytes({ { 1, Filled(5) } });
        },
        TSkpError::None },
    { "oneRecordOf500",
        [] {
            return SkpPackageBytes({ { 3, Filled(500) } });
        },
        TSkpError::None },
    { "emptyRecord",
        [] {
            return SkpPackageBytes({ { 2, {} } });
        },
        TSkpError::None },
    { "empty", [] { return TBytes {}; }, TSkpError::ShortHeader },
    { "elevenBytes",
        [] {
            TBytes b = Good();
            b.resize(11);
            return b;
        },
        TSkpError::ShortHeader },
    { "magicWrong",
        [] {
            TBytes b = Good();
            // Changes the last of the four magic bytes.
            b[3] = '?';
            return b;
        },
        TSkpError::BadMagic },
    { "formatCode52",
        [] {
            TBytes b = Good();
            PutLe32(b, 4, 52);
            return b;
        },
        TSkpError::BadFormatCode },
    { "recordCount0",
        [] {
            TBytes b = Good();
            PutLe32(b, 8, 0);
            return b;
        },
        TSkpError::NoRecords },
    { "recordCountNegative",
        [] {
            TBytes b = Good();
            // The count read as signed is -1.
            PutLe32(b, 8, 0xFFFFFFFF);
            return b;
        },
        TSkpError::NoRecords },
    { "tablePastTheEnd",
        [] {
            TBytes b = Good();
            PutLe32(b, 8, 100); // 12 + 1000 bytes of table in a file of 557
            return b;
        },
        TSkpError::TableOutsideFile },
    { "countAtMost",
        [] {
            TBytes b = Good();
            // The largest positive count needs 12 + 10 * 2147483647 bytes of table, which only a
            // 64-bit tableEnd computes without wrapping.
            PutLe32(b, 8, 0x7FFFFFFF);
            return b;
        },
        TSkpError::TableOutsideFile },
    { "type7",
        [] {
            TBytes b = Good();
            // The type field of the third entry, which starts at 12 + 2 * 10.
            PutLe32(b, 12 + 2 * 10, 7);
            return b;
        },
        TSkpError::BadRecordType },
    { "typeNegative",
        [] {
            TBytes b = Good();
            // The type of the first entry read as signed is -1.
            PutLe32(b, 12, 0xFFFFFFFF);
            return b;
        },
        TSkpError::BadRecordType },
    { "oneByteTooLong",
        [] {
            TBytes b = Good();
            b.push_back(0);
            return b;
        },
        TSkpError::SizeMismatch },
    { "oneByteShort",
        [] {
            TBytes b = Good();
            b.pop_back();
            return b;
        },
        TSkpError::SizeMismatch },
    // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits: exactly the 16 data bytes
    // that follow. Summed without overflow it is far too long.
    { "lengthsOverflowTheSum",
        [] {
            TBytes b = SkpPackageBytes({ { 0, Filled(8) }, { 0, Filled(8) } });
            // 12 + 4 and 22 + 4 are the length fields of the first and second entries.
            PutLe32(b, 12 + 4, 0xFFFFFFF0);
            PutLe32(b, 22 + 4, 0x20);
            return b;
        },
        TSkpError::SizeMismatch },
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const TPackageCase& c, std::ostream* os)
{
    *os << c.name;
}

class Package : public testing::TestWithParam<TPackageCase> { };

TEST_P(Package, IsCheckedAsAWhole)
{
    const TBytes bytes = GetParam().make();
    TSkpMemorySource source(bytes.data(), bytes.size());
    TSkpPackage package;
    // The second Open, run only for the failure message, resets the package first and so yields
    // the same code.
    EXPECT_EQ(package.Open(&source), GetParam().expected) << SkpErrorText(package.Open(&source));
    if (GetParam().expected != TSkpError::None) {
        TSkpRecord r;
        // A refused Open leaves the count at 0, so even index 0 is refused.
        EXPECT_EQ(package.Record(0, r), TSkpError::NoSuchRecord); // nothing of a refused package is used
    }
}

// Names each instantiated test after its case.
INSTANTIATE_TEST_SUITE_P(Table, Package, testing::ValuesIn(kPackageCases),
    [](const testing::TestParamInfo<TPackageCase>& info) { return std::string(info.param.name); });

// 600 bytes of 0xFF each count as -1, so the sum is -600 mod 65536, 0xFDA8; two 0x7F bytes give
// 254, 0x00FE.
TEST(Checksum, SignedByteSum)
{
    const struct {
        TBytes data;
        uint16_t sum;
    } rows[] = {
        { { 0x01, 0xFF }, 0x0000 },
        { { 0x80 }, 0xFF80 },
        { { 0x7F, 0x7F }, 0x00FE },
        { {}, 0x0000 },
        { TBytes(600, 0xFF), uint16_t(-600) },
    };
    for (const auto& row : rows)
        EXPECT_EQ(SkpChecksum(row.data.data(), row.data.size()), row.sum) << row.data.size();
}

TEST(Crc, ModbusCheckValueInAnyPieces)
{
    const char* digits = "123456789";
    // The split runs from 0 to 9, so either piece may be empty, and every split must still give
    // 0x4B37, the Modbus CRC of "123456789".
    for (size_t split = 0; split <= 9; ++split) {
        TSkpCrc crc;
        crc.Add(reinterpret_cast<const uint8_t*>(digits), split);
        crc.Add(reinterpret_cast<const uint8_t*>(digits) + split, 9 - split);
        EXPECT_EQ(crc.Value(), 0x4B37) << split;
    }
    // With no bytes added, the CRC is its initial value.
    EXPECT_EQ(TSkpCrc().Value(), 0xFFFF);
}

TEST(Records, DataWhereTheTableSaysAndChecked)
{
    const TBytes bytes = Good();
    TSkpMemorySource source(bytes.data(), bytes.size());
    TSkpPackage package;
    ASSERT_EQ(package.Open(&source), TSkpError::None);
    ASSERT_EQ(package.RecordCount(), 3);
    const struct {
        int32_t type;
        uint32_t length;
        uint64_t offset;
    } expected[] = { { 0, 10, 42 }, { 3, 5, 52 }, { 6, 500, 57 } };
    // Out of order too: the offsets must not depend on the order of asking.
    for (int index : { 0, 1, 2, 1, 0, 2 }) {
        TSkpRecord r;
        ASSERT_EQ(package.Record(index, r), TSkpError::None);
        EXPECT_EQ(r.type, expected[index].type);
        EXPECT_EQ(r.length, expected[index].length);
        EXPECT_EQ(r.dataOffset, expected[index].offset) << index;
        // The raw type bytes are little-endian: the low byte equals the type and the next is 0.
        EXPECT_EQ(r.typeBytes[0], uint8_t(r.type));
        EXPECT_EQ(r.typeBytes[1], 0);
        uint16_t crc = 0;
        EXPECT_EQ(package.CheckRecord(r, &crc), TSkpError::None);
        TSkpCrc whole;
        whole.Add(bytes.data() + r.dataOffset, r.length);
        EXPECT_EQ(crc, whole.Value());
    }
    TSkpRecord none;
    EXPECT_EQ(package.Record(3, none), TSkpError::NoSuchRecord);
    EXPECT_EQ(package.Record(-1, none), TSkpError::NoSuchRecord);
}

TEST(Records, OddRecordReadsWithAZeroAfterIt)
{
    const TBytes data { 0x11, 0x22, 0x33, 0x44, 0x55 };
    const TBytes bytes = SkpPackageBytes({ { 1, data } });
    TSkpMemorySource source(bytes.data(), bytes.size());
    TSkpPackage package;
    ASSERT_EQ(package.Open(&source), TSkpError::None);
    TSkpRecord r;
    ASSERT_EQ(package.Record(0, r), TSkpError::None);
    EXPECT_EQ(r.EvenLength(), 6u);
    uint8_t out[6];
    // Prefilled with 0xEE, so the zero in the sixth byte must come from ReadData.
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(package.ReadData(r, 0, out, 6), TSkpError::None);
    EXPECT_EQ(TBytes(out, out + 6), (TBytes { 0x11, 0x22, 0x33, 0x44, 0x55, 0 }));
    ASSERT_EQ(package.ReadData(r, 4, out, 2), TSkpError::None);
    EXPECT_EQ(TBytes(out, out + 2), (TBytes { 0x55, 0 }));
    // Offset 4 with size 3 ends at 7, one past the even length of 6.
    EXPECT_EQ(package.ReadData(r, 4, out, 3), TSkpError::NoSuchRecord); // past the even length
}

TEST(Records, BadChecksumIsFoundPerRecord)
{
    TBytes bytes = Good();
    // The last byte of the file belongs to the 500-byte record, index 2.
    bytes[bytes.size() - 1] ^= 0x01; // in record 3
    TSkpMemorySource source(bytes.data(), bytes.size());
    TSkpPackage package;
    ASSERT_EQ(package.Open(&source), TSkpError::None); // the data are not part of the package check
    const TSkpError expected[] = { TSkpError::None, TSkpError::None, TSkpError::BadChecksum };
    for (int i = 0; i < 3; ++i) {
        TSkpRecord r;
        ASSERT_EQ(package.Record(i, r), TSkpError::None);
        EXPECT_EQ(package.CheckRecord(r, nullptr), expected[i]) << i;
    }
}

// A table longer than one read piece, on disk: a fault in its last entry is
// found, and the record after the first piece has its right offset.
TEST(File, TableLongerThanAPiece)
{
    // 100,000 bytes of table exceed one 64 KiB read piece, so Open reads it in two pieces of 6553
    // and 3447 entries.
    constexpr int count = 10000; // 100,000 bytes of table
    std::vector<TSkpMemoryRecord> records(count);
    for (int i = 0; i < count; ++i)
        records[i] = { i % 7, TBytes(size_t(i % 3), uint8_t(i)) };
    TBytes bytes = SkpPackageBytes(records);
    char path[] = "/tmp/twl-skp-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    // Truncating before writing makes the second package fully replace the first at the same path.
    auto write = [&](const TBytes& b) {
        ASSERT_EQ(::ftruncate(fd, 0), 0);
        ASSERT_EQ(::pwrite(fd, b.data(), b.size(), 0), ssize_t(b.size()));
    };
    write(bytes);
    {
        TSkpFileSource file;
        ASSERT_TRUE(file.Open(path));
        TSkpPackage package;
        ASSERT_EQ(package.Open(&file), TSkpError::None);
        TSkpRecord r;
        ASSERT_EQ(package.Record(count - 1, r), TSkpError::None);
        // The last record's data end the file, so its offset is the file size minus its length.
        EXPECT_EQ(r.dataOffset, bytes.size() - r.length);
        EXPECT_EQ(package.CheckRecord(r, nullptr), TSkpError::None);
    }
    // Type 7 in the last entry lies in the second piece of the table.
    PutLe32(bytes, 12 + size_t(count - 1) * 10, 7);
    write(bytes);
    {
        TSkpFileSource file;
        ASSERT_TRUE(file.Open(path));
        TSkpPackage package;
        EXPECT_EQ(package.Open(&file), TSkpError::BadRecordType);
    }
    ::close(fd);
    ::unlink(path);
    // After the unlink the path no longer exists, so Open must fail.
    TSkpFileSource none;
    EXPECT_FALSE(none.Open(path));
    EXPECT_FALSE(none.Open("/tmp")); // a directory is no package
}

// A source in memory that counts how often each byte was read.
class TCountingSource : public TSkpMemorySource {
public:
    explicit TCountingSource(const TBytes& bytes)
        : TSkpMemorySource(bytes.data(), bytes.size())
        , reads(bytes.size(), 0)
    {
    }
    // Counts each byte asked for before passing the read on; offsets past the end are not counted.
    bool ReadAt(uint64_t offset, uint8_t* bytes, size_t size) override
    {
        for (size_t i = 0; i < size && offset + i < reads.size(); ++i)
            ++reads[offset + i];
        return TSkpMemorySource::ReadAt(offset, bytes, size);
    }
    std::vector<int> reads;
};

// Asserts that Load reads each data byte exactly once, with no separate pass to check and another
// to keep.
TEST(Image, EveryDataByteIsReadOnceAndKeptAsRead)
{
    const std::vector<TSkpMemoryRecord> records { { 0, Filled(10) }, { 3, Filled(5, 9) }, { 6, Filled(500, 3) } };
    const TBytes bytes = SkpPackageBytes(records);
    TCountingSource source(bytes);
    TFirmwareImage image;
    ASSERT_EQ(image.Load(source), TSkpError::None);
    // 12 + 10 * 3 = 42, the first data byte.
    const size_t dataStart = 12 + 10 * records.size();
    for (size_t i = dataStart; i < bytes.size(); ++i)
        ASSERT_EQ(source.reads[i], 1) << "byte " << i;
    ASSERT_EQ(image.RecordCount(), 3);
    // The odd record of 5 bytes goes out as 6, so 10 + 6 + 500.
    EXPECT_EQ(image.SendBytes(), 10u + 6u + 500u);
    for (size_t k = 0; k < records.size(); ++k) {
        const TFirmwareImageRecord& r = image.Records()[k];
        // The image is expected to hold each record padded to even length, with the pad byte 0.
        TBytes even = records[k].data;
        if (even.size() % 2)
            even.push_back(0);
        EXPECT_EQ(r.data, even) << k;
        EXPECT_EQ(r.length, records[k].data.size()) << k;
        EXPECT_EQ(r.type, records[k].type) << k;
        EXPECT_EQ(r.typeBytes[0], uint8_t(records[k].type)) << k;
        TSkpCrc crc;
        crc.Add(records[k].data.data(), records[k].data.size());
        EXPECT_EQ(r.crc, crc.Value()) << k;
    }
}

TEST(Image, RefusedWholeForABadRecordAnywhere)
{
    for (int bad = 0; bad < 3; ++bad) {
        const std::vector<TSkpMemoryRecord> records { { 0, Filled(10) }, { 3, Filled(5) }, { 6, Filled(500) } };
        TBytes bytes = SkpPackageBytes(records);
        // Data start at 42; adding the lengths of the records before bad and then flipping a bit
        // of the next byte corrupts only record bad.
        size_t at = 12 + 30;
        for (int k = 0; k < bad; ++k)
            at += records[size_t(k)].data.size();
        bytes[at + 1] ^= 0x10;
        TSkpMemorySource source(bytes.data(), bytes.size());
        TFirmwareImage image;
        EXPECT_EQ(image.Load(source), TSkpError::BadChecksum) << bad;
        // The image names the record that failed, counted from 0.
        EXPECT_EQ(image.badRecord, bad);
        EXPECT_EQ(image.RecordCount(), 0) << bad; // nothing to send from it
    }
}

// A package whose table promises more data than an image may hold is
// refused before a data byte is read.
TEST(Image, TooLargeIsRefusedUnread)
{
    // A source whose size claims far more than it holds: any read past the header and table marks
    // dataRead and fails.
    class THuge : public TSkpSource {
    public:
        TBytes head;
        uint64_t size = 0;
        bool dataRead = false;
        uint64_t Size() const override { return size; }
        bool ReadAt(uint64_t offset, uint8_t* bytes, size_t n) override
        {
            if (offset + n > head.size()) {
                dataRead = true;
                return false;
            }
            std::memcpy(bytes, head.data() + offset, n);
            return true;
        }
    } huge;
    // Each length is just over half of kMaxDataBytes, so each alone is within it while the two
    // together exceed it.
    const uint32_t half = uint32_t(TFirmwareImage::kMaxDataBytes / 2) + 1;
    huge.head = SkpPackageBytes({ { 0, {} }, { 1, {} } });
    PutLe32(huge.head, 12 + 4, half);
    PutLe32(huge.head, 12 + 10 + 4, half);
    // The claimed size matches header, table and lengths, so the package passes the size rule
    // without any data existing.
    huge.size = huge.head.size() + 2ull * half;
    TFirmwareImage image;
    EXPECT_EQ(image.Load(huge), TSkpError::TooLarge);
    EXPECT_FALSE(huge.dataRead);
    // A path with nothing to read is refused as NoFile.
    EXPECT_EQ(image.Load(std::string("/nonexistent/x.skp")), TSkpError::NoFile);
}

TEST(Errors, EveryCodeHasItsOwnText)
{
    std::set<std::string> seen;
    // Walks every code from None to NoSuchRecord, relying on the enumerators being contiguous with
    // NoSuchRecord last.
    for (int e = int(TSkpError::None); e <= int(TSkpError::NoSuchRecord); ++e)
        EXPECT_TRUE(seen.insert(SkpErrorText(TSkpError(e))).second) << e;
}

} // namespace
