/*
 * Builds the add-module dialog and checks its result. The interface list holds only the
 * ChosenAdapters, each shown by its description with its address as item data; the type list gets
 * an entry only when the target is a product. OK turns away an address typed exactly like an
 * existing module's, and turns away an empty interface list. It then copies the chosen interface
 * address and model index into the public fields, filling TypeCode and Address only for model 0 of
 * a product target, for the caller to read after accept.
 */
#include "admin/discovery/frmModAdd.h"

#include "admin/discovery/Iphelp.h"
#include "admin/discovery/searchAdapters.h"
#include "admin/model/ioMod.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {
// Item data of cbINT: the interface's address text.
constexpr int kAddressRole = Qt::UserRole;
// Both roles are Qt::UserRole, the role that addItem stores its data argument in, so currentData
// reads the interface address from cbINT and the model index from cbModuleType.
constexpr int kModelRole = Qt::UserRole;
} // namespace

TfmModAdd::TfmModAdd(QWidget* owner, QList<TIOObject*>* modules, TIOObject* target)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , Modules(modules)
    , Target(target)
{
    setObjectName(QStringLiteral("fmModAdd"));
    setWindowTitle(QStringLiteral("Fleetdesk - Add New Module"));

    Label1 = new QLabel(QStringLiteral("I/O Server Type :"), this);
    cbModuleType = new QComboBox(this);
    cbModuleType->setObjectName(QStringLiteral("cbModuleType"));
    cbModuleType->setStyleSheet(QStringLiteral("QComboBox { color: blue; }"));
    cbModuleType->setMinimumWidth(300);
    Image1 = new QLabel(this);
    Image1->setPixmap(QIcon(QStringLiteral(":/icons/add.png")).pixmap(32, 32));

    GroupBox1 = new QGroupBox(QStringLiteral("Connection Type :"), this);
    Label2 = new QLabel(QStringLiteral("Network Interface :"), GroupBox1);
    cbINT = new QComboBox(GroupBox1);
    cbINT->setObjectName(QStringLiteral("cbINT"));
    Label3 = new QLabel(QStringLiteral("IP Address :"), GroupBox1);
    cbIP = new QLineEdit(GroupBox1);
    cbIP->setObjectName(QStringLiteral("cbIP"));
    auto* grid = new QGridLayout(GroupBox1);
    grid->addWidget(Label2, 0, 0, 1, 2);
    grid->addWidget(cbINT, 1, 0, 1, 2);
    grid->addWidget(Label3, 2, 0);
    grid->addWidget(cbIP, 2, 1);

    btnOK = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    // OK starts disabled. cbIPChange is the only place that enables it, and only for a product
    // target once the address text is not empty.
    btnOK->setEnabled(false);
    btnCancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);

    auto* head = new QGridLayout;
    head->addWidget(Label1, 0, 0);
    head->addWidget(cbModuleType, 1, 0);
    head->addWidget(Image1, 0, 1, 2, 1, Qt::AlignRight | Qt::AlignTop);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(head);
    layout->addWidget(GroupBox1);
    layout->addLayout(buttons);
    // SetFixedSize makes the dialog take its layout's size and keeps it from being resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(cbIP, &QLineEdit::textChanged, this, &TfmModAdd::cbIPChange);
    connect(btnOK, &QPushButton::clicked, this, &TfmModAdd::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Only the adapters the operator lets the program use.
    for (const tIPNODE& i : ChosenAdapters())
        cbINT->addItem(i.Description, i.Address);
    if (cbINT->count() > 0)
        cbINT->setCurrentIndex(0);
    if (TargetIsProduct()) {
        // This adds a single entry for model 0, with 0 as its data; btnOKClick reads that data as
        // ModelIndex.
        cbModuleType->addItem(
            CatalogueText(ModelNames, 0) + QStringLiteral("  ") + CatalogueText(ModelDescriptions, 0), 0);
        cbModuleType->setCurrentIndex(0);
    }
}

bool TfmModAdd::TargetIsProduct() const
{
    // A null Target counts as no product.
    return Target && Target->Kind == okProduct;
}

void TfmModAdd::cbIPChange(const QString& text)
{
    // Clearing the text disables OK again.
    if (TargetIsProduct())
        btnOK->setEnabled(!text.isEmpty());
}

void TfmModAdd::btnOKClick()
{
    const QString typed = cbIP->text();
    if (Modules) {
        for (const TIOObject* o : std::as_const(*Modules)) {
            // This is an exact text comparison against each module's Address. Objects of other
            // kinds in the list are passed over, and a null Modules skips the check.
            if (o && o->Kind == okModule && static_cast<const TIOMod*>(o)->Address == typed) {
                QMessageBox::information(this, windowTitle(), QStringLiteral("The IP address had already been used !"));
                return;
            }
        }
    }
    // currentIndex is -1 only when cbINT is empty, that is, when ChosenAdapters returned no
    // adapters.
    if (cbINT->currentIndex() < 0) {
        // No interface to reach the server through: adding would give a
        // module without a route.
        QMessageBox::information(this, windowTitle(),
            QStringLiteral("No network interface can be used: this computer has no Ethernet interface "
                           "with an IP address, or none is chosen under System > Search Adapters..."));
        return;
    }
    LocalAddress = cbINT->currentData(kAddressRole).toString();
    // With no type entry, the model index falls back to 0.
    ModelIndex = cbModuleType->currentIndex() >= 0 ? cbModuleType->currentData(kModelRole).toInt() : 0;
    // Only this case sets TypeCode and Address. Otherwise they keep their current values (0 and
    // empty on a new dialog), while LocalAddress and ModelIndex are still set.
    if (TargetIsProduct() && ModelIndex == 0) {
        TypeCode = kRemoteEthernetTypeCode;
        Address = typed;
    }
    accept();
}
