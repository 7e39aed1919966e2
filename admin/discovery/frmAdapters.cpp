/*
 * Builds the adapter choice dialog: each adapter that SearchAdapters reports becomes a checkable
 * row, ticked unless its system name is in LeftOutAdapters, with that name kept in the item's
 * data. OK turns the unticked rows back into names, adds the stored names of adapters absent now,
 * and hands the list to SetLeftOutAdapters. The dialog closes with accept only when that call
 * succeeds.
 */
#include "admin/discovery/frmAdapters.h"

#include "admin/discovery/searchAdapters.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {
// The item data role holding the interface's system Name; the stored choice is kept by that name,
// not by the shown text.
constexpr int kNameRole = Qt::UserRole;

QString AdapterText(const tIPNODE& a)
{
    // The alias alone would not say which card it is.
    const QString name = a.Description == a.Name || a.Name.isEmpty()
        ? a.Description
        : QStringLiteral("%1 (%2)").arg(a.Description, a.Name);
    return QStringLiteral("%1  -  %2").arg(name, a.Address);
}
} // namespace

TfmAdapters::TfmAdapters(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("fmAdapters"));
    setWindowTitle(QStringLiteral("Search Adapters"));

    const QList<tIPNODE> adapters = SearchAdapters();
    Label1 = new QLabel(adapters.isEmpty() ? QStringLiteral("This computer has no Ethernet adapter with an IP address.")
                                           : QStringLiteral("Search for I/O servers through these adapters:"),
        this);
    Label1->setObjectName(QStringLiteral("Label1"));
    lvAdapters = new QListWidget(this);
    lvAdapters->setObjectName(QStringLiteral("lvAdapters"));
    lvAdapters->setAccessibleName(QStringLiteral("Adapters to search"));
    Label1->setBuddy(lvAdapters);
    const QStringList leftOut = LeftOutAdapters();
    for (const tIPNODE& a : adapters) {
        auto* item = new QListWidgetItem(AdapterText(a), lvAdapters);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // An adapter is ticked unless its Name is in the stored left-out list, so an adapter never
        // seen before starts ticked.
        item->setCheckState(leftOut.contains(a.Name) ? Qt::Unchecked : Qt::Checked);
        item->setData(kNameRole, a.Name);
    }
    if (lvAdapters->count() > 0)
        lvAdapters->setCurrentRow(0);
    // Room for every line without a scroll bar, up to a dozen adapters.
    const int rows = std::clamp(lvAdapters->count(), 3, 12);
    lvAdapters->setMinimumWidth(360);
    // Each row counts as the font height plus 6 pixels, so a 13-pixel font with 5 adapters gives 5
    // × 19 = 95 plus both frame widths. Fewer than 3 adapters still get room for 3 rows, and past
    // 12 the list scrolls.
    lvAdapters->setFixedHeight(rows * (lvAdapters->fontMetrics().height() + 6) + 2 * lvAdapters->frameWidth());

    btnOK = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(lvAdapters, 1);
    layout->addLayout(buttons);

    connect(btnOK, &QPushButton::clicked, this, &TfmAdapters::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmAdapters::btnOKClick()
{
    QStringList leftOut;
    for (int i = 0; i < lvAdapters->count(); ++i) {
        const QListWidgetItem* item = lvAdapters->item(i);
        // Any row not fully checked counts as left out. What is stored is the Name from kNameRole,
        // not the row's text.
        if (item->checkState() != Qt::Checked)
            leftOut << item->data(kNameRole).toString();
    }
    // Adapters not present now keep their place in the choice: a card that
    // is out today is still left out when it comes back.
    const QList<tIPNODE> present = SearchAdapters();
    // The earlier choice is read again so that names of adapters missing from the present list are
    // carried over rather than lost.
    for (const QString& name : LeftOutAdapters()) {
        const bool shown
            = std::any_of(present.begin(), present.end(), [&](const tIPNODE& a) { return a.Name == name; });
        if (!shown && !leftOut.contains(name))
            leftOut << name;
    }
    // On failure the dialog stays open with the operator's ticks intact, so OK can be tried again
    // or Cancel pressed.
    if (!SetLeftOutAdapters(leftOut)) {
        QMessageBox::warning(
            this, windowTitle(), QStringLiteral("The choice could not be kept: %1.").arg(AdapterChoiceError()));
        return;
    }
    accept();
}
