// Firmware package tool for operators and tests:
//   skptool build OUT.skp TYPE:FILE...   writes a valid package
//   skptool verify FILE.skp              lists the records, or says why the
//                                        program would refuse the package
#include "admin/maintenance/firmware/firmwareUpdate.h"
#include "admin/maintenance/firmware/skpPackage.h"
#include "admin/maintenance/firmware/skpWriter.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// 0 for success, 1 when the package is refused or cannot be written, 2 for wrong usage.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

// Returns the usage code, so each caller can end with return Usage().
int Usage()
{
    std::fprintf(stderr,
        "usage: skptool build OUT.skp TYPE:FILE...\n"
        "       skptool verify FILE.skp\n"
        "TYPE is a record type from 0 to 6.\n");
    return kExitUsage;
}

// argv[2] is the output and each argument from argv[3] on is one record.
int Build(int argc, char** argv)
{
    if (argc < 4)
        return Usage();
    std::vector<TSkpInput> inputs;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        // Only the first colon splits, so the file path may contain more colons.
        const size_t colon = arg.find(':');
        char* end = nullptr;
        // strtol must stop exactly at the colon: "3:a.bin" passes, while "x:a.bin" and "3z:a.bin"
        // leave end elsewhere and are refused; ":a.bin" is caught by colon == 0.
        const long type = colon == std::string::npos ? -1 : std::strtol(arg.c_str(), &end, 10);
        if (colon == std::string::npos || colon == 0 || end != arg.c_str() + colon) {
            std::fprintf(stderr, "skptool: %s is not TYPE:FILE\n", arg.c_str());
            return kExitUsage;
        }
        // An out-of-range type becomes -1, which also keeps a large long from being truncated into
        // range; "9:f.bin" is then refused by SkpWritePackage as "type -1 outside 0 to 6".
        inputs.push_back({ int32_t(type < 0 || type > kSkpMaxRecordType ? -1 : type), arg.substr(colon + 1) });
    }
    std::string why;
    if (!SkpWritePackage(argv[2], inputs, &why)) {
        std::fprintf(stderr, "skptool: %s\n", why.c_str());
        return kExitRefused;
    }
    return kExitOk;
}

int Verify(int argc, char** argv)
{
    if (argc != 3)
        return Usage();
    TSkpFileSource file;
    // A file that cannot be opened gets the same message the update shows for an unreadable file.
    if (!file.Open(argv[2])) {
        std::printf("%s\n", FirmwareText::kErrorReadingFile);
        return kExitRefused;
    }
    TSkpPackage package;
    // A refused package prints the operator's message and then the reader's reason.
    if (const TSkpError e = package.Open(&file); e != TSkpError::None) {
        std::printf("%s\n%s\n", FirmwareText::kInvalidFileFormat, SkpErrorText(e));
        return kExitRefused;
    }
    // The verdict comes first; the listing only for a package that passes.
    std::string listing;
    char line[160];
    std::snprintf(line, sizeof line, "%d records, %llu bytes\nrecord  type      length  checksum  crc\n",
        package.RecordCount(), static_cast<unsigned long long>(package.FileSize()));
    listing += line;
    // Records are numbered from 1 in the output, while the package counts them from 0.
    for (int i = 0; i < package.RecordCount(); ++i) {
        TSkpRecord r;
        uint16_t crc = 0;
        uint16_t sum = 0;
        TSkpError e = package.Record(i, r);
        if (e == TSkpError::None)
            e = package.CheckRecord(r, &crc, &sum);
        // A checksum mismatch prints the table's value next to the data's sum; any other failure,
        // such as a failed read, prints the update-failure message with the reader's reason.
        if (e == TSkpError::BadChecksum) {
            std::printf("%s\nrecord %d: checksum 0x%04X in the table, 0x%04X in the data\n",
                FirmwareText::kInvalidChecksum, i + 1, r.checksum, sum);
            return kExitRefused;
        }
        if (e != TSkpError::None) {
            std::printf("%s\nrecord %d: %s\n", FirmwareText::kUpdateFail, i + 1, SkpErrorText(e));
            return kExitRefused;
        }
        std::snprintf(
            line, sizeof line, "%6d  %4d  %10u    0x%04X  0x%04X\n", i + 1, r.type, r.length, r.checksum, crc);
        listing += line;
    }
    std::fputs(listing.c_str(), stdout);
    return kExitOk;
}

} // namespace

// Any command other than build or verify, or none, prints the usage.
int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    if (command == "build")
        return Build(argc, argv);
    if (command == "verify")
        return Verify(argc, argv);
    return Usage();
}
