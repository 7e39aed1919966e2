/*
 * Hands each step of a firmware update to a device page. The plain progress calls become posted
 * steps through OnPage. The password prompt goes through Ask, and its answer returns to the
 * caller. Messages and the countdown are modal steps that end when their done callback runs. Every
 * step holds the page by QPointer, so once the page is gone a step does nothing, answers empty, or
 * calls done at once.
 */
#include "admin/maintenance/firmwareUiBridge.h"

#include "admin/maintenance/frmQ6120.h"
#include "admin/model/operationSteps.h"

TFirmwareUiBridge::TFirmwareUiBridge(TIOOperation& operation, QPointer<TfmQ6120> page)
    : m_operation(operation)
    , m_page(std::move(page))
{
}

void TFirmwareUiBridge::OnPage(std::function<void(TfmQ6120&)> call)
{
    // The page and the call are captured by value, so the step does not reach back into the bridge
    // when it runs.
    m_operation.Post([page = m_page, call = std::move(call)] {
        if (page)
            call(*page);
    });
}

bool TFirmwareUiBridge::AskPassword(std::string& password)
{
    using TAnswer = std::optional<std::string>;
    const TAnswer typed = m_operation.Ask<TAnswer>(
        [page = m_page](std::function<void(TAnswer)> answer) {
            // With no page the answer is nullopt at once, so the update gets no password instead
            // of waiting for one.
            if (page)
                page->AskPassword(answer);
            else
                answer(std::nullopt);
        },
        std::nullopt);
    // Cancel or a missing page returns false and leaves password unchanged.
    if (!typed)
        return false;
    password = *typed;
    return true;
}

void TFirmwareUiBridge::ShowMessage(const char* text)
{
    // The text is turned into a QString here, so the step keeps its own copy rather than the
    // caller's pointer.
    m_operation.PostModal([page = m_page, message = QString::fromLatin1(text)](TIOOperation::TDone done) {
        // done() is called even without a page, so the modal step still ends.
        if (page)
            page->ShowMessage(message, done);
        else
            done();
    });
}

void TFirmwareUiBridge::UpdateStarted()
{
    OnPage([](TfmQ6120& p) { p.UpdateStarted(); });
}

void TFirmwareUiBridge::ClearPath()
{
    OnPage([](TfmQ6120& p) { p.ClearPath(); });
}

void TFirmwareUiBridge::DownloadStarted(int recordCount)
{
    OnPage([recordCount](TfmQ6120& p) { p.DownloadStarted(recordCount); });
}

void TFirmwareUiBridge::RecordStarted(int index, int count, uint64_t evenLength)
{
    // [=] copies index, count and evenLength into the step.
    OnPage([=](TfmQ6120& p) { p.RecordStarted(index, count, evenLength); });
}

void TFirmwareUiBridge::RecordProgress(uint64_t bytesSent)
{
    OnPage([bytesSent](TfmQ6120& p) { p.RecordProgress(bytesSent); });
}

void TFirmwareUiBridge::RecordsDone(int done)
{
    OnPage([done](TfmQ6120& p) { p.RecordsDone(done); });
}

void TFirmwareUiBridge::ShowCountdown()
{
    m_operation.PostModal(CountdownStep());
}

void TFirmwareUiBridge::DownloadEnded()
{
    OnPage([](TfmQ6120& p) { p.DownloadEnded(); });
}
