#pragma once
// What every test that plays the operator through a scan does alike: the
// answerer that hands each modal window to the player, the conflict
// dialog's rows, an address changed in it, the modules the window holds.
// Header only and not part of twl_qtestsupport: only tests that link
// twl_shell include it.
#include "admin/discovery/frmIPConflict.h"
#include "admin/discovery/ipSetEditor.h"
#include "admin/model/ioMod.h"
#include "admin/model/ioProduct.h"
#include "admin/shell/frmMain.h"
#include "lab/testsupport/qt/modalAnswerer.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QTimer>

#include <functional>

namespace twltest {

// Plays the operator at every modal window: message boxes get "Yes" and
// their texts are kept; every other window goes to Play, and closes by the
// player's hand or by itself.
class ScanOperator : public QObject {
public:
    ScanOperator()
        : m_answerer(QMessageBox::Yes)
    {
        m_answerer.atBox = [this](QMessageBox* box) { messages << box->text(); };
        m_answerer.eachDialog = [this](QWidget* w) {
            Play(w);
            return true;
        };
    }
    QStringList messages;

protected:
    virtual void Play(QWidget* w) = 0;
    ModalAnswerer m_answerer;
};

// The conflict dialog's rows, "address mac".
inline QStringList ConflictRows(const TfmIPConflict* conflict)
{
    QStringList rows;
    for (int r = 0; r < conflict->xgIP->rowCount(); ++r)
        rows << conflict->xgIP->item(r, 2)->text() + QLatin1Char(' ') + conflict->xgIP->item(r, 3)->text();
    return rows;
}

// The same conflict dialog comes back on top after its question and
// countdown close: true only the first time it shows.
inline bool FirstSight(TfmIPConflict* conflict)
{
    if (conflict->property("twlSeen").toBool())
        return false;
    conflict->setProperty("twlSeen", true);
    return true;
}

// Once the dialog has settled, as an operator would: the row's address
// becomes address and is set, and "Re-Search" follows once the change
// (question, frames, countdown) is over. beforeSet runs with the address
// typed; without an open editor at the row the dialog is cancelled after
// noEditor ran.
inline void ChangeConflictAddress(TfmIPConflict* conflict, int row, const QString& address,
    const std::function<void()>& noEditor, const std::function<void()>& beforeSet = {})
{
    QTimer::singleShot(200, conflict, [conflict, row, address, noEditor, beforeSet] {
        conflict->xgIP->setCurrentCell(row, 2);
        // The open editor; one closed a moment ago may still exist.
        TIPSetEditor* editor = nullptr;
        for (TIPSetEditor* e : conflict->xgIP->findChildren<TIPSetEditor*>())
            if (e->isVisible()
                && e->geometry().intersects(conflict->xgIP->visualItemRect(conflict->xgIP->item(row, 2))))
                editor = e;
        if (!editor) {
            noEditor();
            conflict->btnCancel->click();
            return;
        }
        editor->etAddress->setText(address);
        if (beforeSet)
            beforeSet();
        QObject::connect(
            conflict, &TfmIPConflict::changeAttempted, conflict, [conflict] { conflict->btnOK->click(); },
            Qt::SingleShotConnection);
        editor->btnSet->click();
    });
}

// The addresses of the window's modules, sorted.
inline QStringList ModuleAddresses(TfmMain* w)
{
    QStringList out;
    for (TIOObject* o : *w->Product->Modules())
        out << static_cast<TIOMod*>(o)->Address;
    out.sort();
    return out;
}

} // namespace twltest
