#pragma once
// What a firmware update shows, handed from the update's worker thread to
// its device page on the window thread, in order: prompts and messages open
// without waiting, and the update waits only for its own password prompt.
#include "admin/comm/ioOperation.h"
#include "admin/maintenance/firmware/firmwareUpdate.h"

#include <QPointer>

class TfmQ6120;

class TFirmwareUiBridge : public TFirmwareUi {
public:
    // page may go before the operation; its steps then do nothing.
    TFirmwareUiBridge(TIOOperation& operation, QPointer<TfmQ6120> page);

    bool AskPassword(std::string& password) override;
    void ShowMessage(const char* text) override;
    void UpdateStarted() override;
    void ClearPath() override;
    void DownloadStarted(int recordCount) override;
    void RecordStarted(int index, int count, uint64_t evenLength) override;
    void RecordProgress(uint64_t bytesSent) override;
    void RecordsDone(int done) override;
    void ShowCountdown() override;
    void DownloadEnded() override;

private:
    // Runs call on the page, on the window thread, after the steps before it.
    void OnPage(std::function<void(TfmQ6120&)> call);

    TIOOperation& m_operation;
    QPointer<TfmQ6120> m_page;
};
