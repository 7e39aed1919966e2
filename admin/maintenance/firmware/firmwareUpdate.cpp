/*
 * Drives a firmware download to one device through TFirmwareLink requests and reports each stage
 * to TFirmwareUi. UpdateFirmware checks the device password, loads and verifies the whole package,
 * and only then calls Download. Download sends the records in order through SendFirmwareRecord and
 * ends with a restart request, or with a control write after a failure or a cancel. Each record
 * goes as control, unlock, length, type, data chunks, CRC and commit, and the first step that
 * fails stops the record and is kept in failedStep. passwordUnread, packageError, failedRecord,
 * failedStep and restartAnswered hold what happened, for the caller to read afterwards.
 */
#include "admin/maintenance/firmware/firmwareUpdate.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Data bytes per request, two per register.
constexpr int kDataBytesPerRequest = 2 * kDataRegistersPerRequest;

} // namespace

TFirmwareUpdate::TFirmwareUpdate(TFirmwareLink& link, TFirmwareUi& ui, TFirmwareLimits limits)
    : m_link(link)
    , m_ui(ui)
    , m_limits(limits)
{
}

std::string TFirmwareUpdate::DevicePassword(const uint8_t* registerBytes)
{
    std::string password;
    for (size_t i = 0; i < sizeof PasswordKey; ++i) {
        // Each stored byte is decoded by subtracting the key byte at the same position, wrapping
        // in uint8_t; the first zero ends the password, and no more than sizeof PasswordKey bytes
        // are looked at.
        const char c = char(uint8_t(registerBytes[i] - PasswordKey[i]));
        if (c == '\0')
            break;
        password += c;
    }
    return password;
}

const char* FirmwareStepName(TFirmwareStep step)
{
    switch (step) {
    case TFirmwareStep::Control:
        return "control write";
    case TFirmwareStep::Unlock:
        return "unlock";
    case TFirmwareStep::Length:
        return "length";
    case TFirmwareStep::Type:
        return "type";
    case TFirmwareStep::Data:
        return "data";
    case TFirmwareStep::Crc:
        return "CRC";
    case TFirmwareStep::Commit:
        return "commit";
    }
    // Reached only for a value outside the enumerators.
    return "step";
}

bool TFirmwareUpdate::CheckDevicePassword()
{
    passwordUnread = false;
    uint8_t reply[kFirmwareReplySize] = {};
    // A reply length of zero or less counts as no answer; passwordUnread then lets the caller tell
    // it apart from a wrong password, since both return false.
    if (m_link.Request(ModbusFunction::kReadInputRegisters, FirmwareRegister::Password, kPasswordRegisterCount, nullptr,
            reply, m_limits.general, true)
        <= 0) {
        passwordUnread = true;
        return false;
    }
    const std::string device = DevicePassword(reply + kReadReplyDataOffset);
    // A device with no password set is accepted without asking.
    if (device.empty())
        return true;
    std::string typed;
    // A refused prompt counts as an empty entry, which cannot match the non-empty password of the
    // device.
    if (!m_ui.AskPassword(typed))
        typed.clear();
    return typed == device;
}

bool TFirmwareUpdate::Send(
    uint32_t functionCode, uint32_t number, uint16_t countOrValue, const uint8_t* data, int timeout, bool retry)
{
    uint8_t reply[kFirmwareReplySize] = {};
    return m_link.Request(functionCode, number, countOrValue, data, reply, timeout, retry) > 0;
}

bool TFirmwareUpdate::SendFirmwareRecord(const TFirmwareImage& image, int index)
{
    const TFirmwareImageRecord& record = image.Records()[size_t(index)];
    const uint64_t even = record.data.size();
    // The padded length is reported, so progress runs up to data.size(), padding included.
    m_ui.RecordStarted(index, image.RecordCount(), even);

    // Keeps the first step that fails; later steps are never tried, because the || chain and the
    // early returns stop at it.
    auto step = [&](TFirmwareStep s, bool ok) {
        if (ok)
            m_ui.StepDone(index, s);
        else
            failedStep = s;
        return ok;
    };
    using namespace ModbusFunction;
    namespace R = FirmwareRegister;
    // The code and its terminating zero, in whole registers.
    uint8_t unlock[(sizeof UnlockCode + 1) / 2 * 2] = {};
    std::memcpy(unlock, UnlockCode, sizeof UnlockCode);
    const uint16_t unlockRegisters = uint16_t(sizeof UnlockCode / 2);
    if (!step(TFirmwareStep::Control, Send(kWriteSingleRegister, R::kControl, 0, nullptr, m_limits.general, true))
        || !step(TFirmwareStep::Unlock,
            Send(kWriteMultipleRegisters, R::kUnlock, unlockRegisters, unlock, m_limits.general, true))
        || !step(TFirmwareStep::Length,
            Send(kWriteMultipleRegisters, R::kLength, 2, record.lengthBytes, m_limits.general, true))
        || !step(
            TFirmwareStep::Type, Send(kWriteMultipleRegisters, R::kType, 1, record.typeBytes, m_limits.general, true)))
        return false;

    for (uint64_t sent = 0; sent < even;) {
        // Chunks of at most kDataBytesPerRequest; since even and the chunk size are both even, n
        // is always even, and n / 2 registers cover it exactly.
        const size_t n = size_t(std::min<uint64_t>(kDataBytesPerRequest, even - sent));
        // The bytes as they were read, straight from the image.
        if (!step(TFirmwareStep::Data,
                Send(kWriteMultipleRegisters, R::kData, uint16_t(n / 2), record.data.data() + sent, m_limits.general,
                    true)))
            return false;
        sent += n;
        // Reports the running byte count within this record, not across the whole image.
        m_ui.RecordProgress(sent);
    }
    // The CRC goes as the register value itself, not as data bytes.
    if (!step(TFirmwareStep::Crc, Send(kWriteSingleRegister, R::kCrc, record.crc, nullptr, m_limits.general, true)))
        return false;
    // The device may take long to take the record; a second try would only
    // find it in another state.
    return step(TFirmwareStep::Commit,
        Send(kWriteSingleRegister, R::kCommit, 0, nullptr, m_limits.CommitTimeout(record.type), false));
}

TFirmwareOutcome TFirmwareUpdate::UpdateFirmware(const std::string& path)
{
    packageError = TSkpError::None;
    // The password is checked before the file is read, so with a wrong password neither the file
    // nor the device is touched beyond that single read request.
    if (!CheckDevicePassword()) {
        m_ui.ShowMessage(FirmwareText::kWrongPassword);
        return TFirmwareOutcome::WrongPassword;
    }
    m_ui.UpdateStarted();

    // Every record is read and checked before the first request of the
    // download: a bad checksum anywhere leaves the device untouched.
    TFirmwareImage image;
    packageError = image.Load(path);
    // Each load error has its own outcome and message; only BadChecksum also calls DownloadEnded,
    // after UpdateStarted.
    if (packageError == TSkpError::NoFile) {
        m_ui.ShowMessage(FirmwareText::kErrorReadingFile);
        return TFirmwareOutcome::NoFile;
    }
    if (packageError == TSkpError::BadChecksum) {
        m_ui.ShowMessage(FirmwareText::kInvalidChecksum);
        m_ui.DownloadEnded();
        return TFirmwareOutcome::BadChecksum;
    }
    if (packageError != TSkpError::None) {
        m_ui.ClearPath();
        m_ui.ShowMessage(FirmwareText::kInvalidFileFormat);
        return TFirmwareOutcome::InvalidFile;
    }
    return Download(image);
}

TFirmwareOutcome TFirmwareUpdate::Download(const TFirmwareImage& image, const std::atomic<bool>* cancel)
{
    // Reset on each call, so values from an earlier download do not carry into this one's result.
    failedRecord = -1;
    restartAnswered = false;
    const int count = image.RecordCount();
    m_ui.DownloadStarted(count);
    enum { Sent, Failed, Cancelled } result = Sent;
    int done = 0;
    for (; done < count; ++done) {
        // Cancel is checked only between records, so a record that has begun always runs to its
        // commit or its failure.
        if (cancel && cancel->load()) {
            result = Cancelled;
            break;
        }
        if (!SendFirmwareRecord(image, done)) {
            failedRecord = done;
            result = Failed;
            break;
        }
        m_ui.RecordsDone(done + 1);
    }

    TFirmwareOutcome outcome = TFirmwareOutcome::Updated;
    if (result == Sent) {
        // Sent only when every record went through; if it gets no answer, a message is shown but
        // the outcome stays Updated.
        restartAnswered
            = Send(ModbusFunction::kDiagnostics, kRestartSubFunction, kRestartWord, nullptr, m_limits.general, true);
        if (!restartAnswered)
            m_ui.ShowMessage(FirmwareText::kFailToRestart);
        m_ui.ShowCountdown();
        m_ui.ShowMessage(FirmwareText::kUpdateSuccess);
    } else {
        // Tells the device to drop the update under way (not needed when no
        // record had begun); whether it hears is not asked.
        if (result == Failed || done > 0)
            Send(ModbusFunction::kWriteSingleRegister, FirmwareRegister::kControl, 0, nullptr, m_limits.general, true);
        if (result == Failed) {
            m_ui.ShowMessage(FirmwareText::kUpdateFail);
            outcome = TFirmwareOutcome::RecordFailed;
        } else {
            outcome = TFirmwareOutcome::Cancelled;
        }
    }
    // Called on every path that reached the download, whether it succeeded or not.
    m_ui.DownloadEnded();
    return outcome;
}
