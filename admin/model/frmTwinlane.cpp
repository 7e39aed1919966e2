/*
 * Builds the product page in code: a banner with its caption, a table of modules, a refresh button
 * and a pop-up menu of fleet commands. The table is rebuilt from the module list on SetModuleList
 * or Refresh, and each row keeps its module's pointer as an integer in its first cell.
 * SelectedModules maps the chosen rows back to modules still in the list with the same address.
 * The menu commands hand those modules to the handler TTwinlane holds, if one is set.
 */
#include "admin/model/frmTwinlane.h"

#include "admin/model/ioMod.h"
#include "admin/model/pdTwinlane.h"

#include <QAction>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

TfmTwinlane::TfmTwinlane(QWidget* owner, TTwinlane* product)
    : QWidget(owner)
    , m_product(product)
{
    setObjectName(QStringLiteral("fmTwinlane"));
    resize(552, 503);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Image1 = new TStretchedImage(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedHeight(41);
    Image1->setToolTip(QStringLiteral("Enter Edit Mode"));
    Image1->setAutoFillBackground(true);
    // The caption is a child of the banner, not of the layout, so it sits over the image at a
    // fixed spot and lets the image show through.
    Label16 = new QLabel(QStringLiteral("Twinlane"), Image1);
    Label16->setObjectName(QStringLiteral("Label16"));
    Label16->setAttribute(Qt::WA_TranslucentBackground);
    QFont captionFont = Label16->font();
    captionFont.setBold(true);
    captionFont.setPixelSize(24);
    Label16->setFont(captionFont);
    QPalette captionPalette = Label16->palette();
    captionPalette.setColor(QPalette::WindowText, Qt::blue);
    Label16->setPalette(captionPalette);
    Label16->move(40, 8);
    // It is not in a layout, so it must be sized to its text after the font is set.
    Label16->adjustSize();
    layout->addWidget(Image1);

    auto* group = new QGroupBox(this);
    auto* groupLayout = new QVBoxLayout(group);
    lvPraxon = new QTableWidget(0, 4, group);
    lvPraxon->setObjectName(QStringLiteral("lvPraxon"));
    lvPraxon->setAccessibleName(QStringLiteral("Module list"));
    lvPraxon->setHorizontalHeaderLabels(
        { QStringLiteral("#"), QStringLiteral("Module"), QStringLiteral("Connection"), QStringLiteral("Description") });
    const int widths[] = { 30, 100, 200, 200 };
    for (int c = 0; c < 4; ++c) {
        lvPraxon->setColumnWidth(c, widths[c]);
        // The header items exist only because the labels were set first; horizontalHeaderItem
        // returns null otherwise.
        lvPraxon->horizontalHeaderItem(c)->setTextAlignment(
            c == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    }
    lvPraxon->setShowGrid(true);
    lvPraxon->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvPraxon->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several servers at once, for the commands of the pop-up menu.
    lvPraxon->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvPraxon->setContextMenuPolicy(Qt::CustomContextMenu);
    lvPraxon->verticalHeader()->setVisible(false);
    // Rows are a little taller than the text: the font height plus 6 pixels.
    lvPraxon->verticalHeader()->setDefaultSectionSize(lvPraxon->fontMetrics().height() + 6);
    lvPraxon->setWordWrap(false);
    lvPraxon->horizontalHeader()->setStretchLastSection(false);
    lvPraxon->horizontalHeader()->setHighlightSections(false);
    groupLayout->addWidget(lvPraxon);
    // Stretch 1 gives the table all the spare height; the banner (41) and the bottom strip (35)
    // have fixed heights.
    layout->addWidget(group, 1);

    auto* bottom = new QWidget(this);
    bottom->setFixedHeight(35);
    bottom->setAutoFillBackground(true);
    QPalette bottomPalette = bottom->palette();
    bottomPalette.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0)); // silver
    bottom->setPalette(bottomPalette);
    btnRefresh = new QPushButton(QIcon(QStringLiteral(":/icons/refresh.png")), QStringLiteral("Refresh"), bottom);
    btnRefresh->setObjectName(QStringLiteral("btnRefresh"));
    // The bottom strip has no layout, so the button is placed by hand.
    btnRefresh->setGeometry(40, 5, 75, 25);
    layout->addWidget(bottom);

    muFleet = new QMenu(this);
    muFleet->setObjectName(QStringLiteral("muFleet"));
    muFleetRestart = muFleet->addAction(QIcon(QStringLiteral(":/icons/restart.png")), QStringLiteral("Restart System"));
    muFleetReset = muFleet->addAction(QIcon(QStringLiteral(":/icons/reset.png")), QStringLiteral("Reset to Default"));
    muFleetFirmware = muFleet->addAction(QStringLiteral("Firmware Update..."));

    connect(btnRefresh, &QPushButton::clicked, this, &TfmTwinlane::btnRefreshClick);
    connect(lvPraxon, &QWidget::customContextMenuRequested, this, &TfmTwinlane::lvPraxonContextMenu);
    connect(muFleetRestart, &QAction::triggered, this, [this] { RunModuleCommand(TModuleCommand::Restart); });
    connect(muFleetReset, &QAction::triggered, this, [this] { RunModuleCommand(TModuleCommand::Reset); });
    connect(muFleetFirmware, &QAction::triggered, this, [this] { RunModuleCommand(TModuleCommand::FirmwareUpdate); });
}

void TfmTwinlane::lvPraxonContextMenu(const QPoint& pos)
{
    // A click on empty space shows no menu.
    if (!lvPraxon->itemAt(pos))
        return;
    // The menu still opens over a row, but its commands are greyed out when no chosen row maps to
    // a live module or no handler is set.
    const bool any = !SelectedModules().isEmpty() && TTwinlane::ModuleCommandHandler();
    for (QAction* a : muFleet->actions())
        a->setEnabled(any);
    // pos arrives in the viewport's coordinates, which itemAt above also expects.
    muFleet->popup(lvPraxon->viewport()->mapToGlobal(pos));
}

QList<TIOMod*> TfmTwinlane::SelectedModules() const
{
    QList<TIOMod*> modules;
    if (!m_moduleList)
        return modules;
    QList<int> rows;
    for (const QModelIndex& index : lvPraxon->selectionModel()->selectedRows())
        rows << index.row();
    // selectedRows comes in selection order; sorting gives the row order the header promises.
    std::sort(rows.begin(), rows.end());
    for (int row : rows) {
        const QTableWidgetItem* item = lvPraxon->item(row, 0);
        const QTableWidgetItem* connection = lvPraxon->item(row, 2);
        // The pointer is only compared: contains is checked before Address is read, so a deleted
        // module's pointer is never followed.
        auto* module = item ? reinterpret_cast<TIOMod*>(item->data(Qt::UserRole).value<quintptr>()) : nullptr;
        // A row stays until "Refresh" after its module was deleted; another
        // module may since sit where it was.
        if (module && connection && m_moduleList->contains(module) && module->Address == connection->text())
            modules << module;
    }
    return modules;
}

void TfmTwinlane::RunModuleCommand(TModuleCommand command)
{
    const QList<TIOMod*> modules = SelectedModules();
    // Does nothing when no live module is chosen or no handler is set.
    if (!modules.isEmpty() && TTwinlane::ModuleCommandHandler())
        TTwinlane::ModuleCommandHandler()(command, modules);
}

void TfmTwinlane::SetBanner(const QImage& image)
{
    Image1->SetImage(image);
}

void TfmTwinlane::SetModuleList(const QList<TIOObject*>* list)
{
    m_moduleList = list;
    // The table is rebuilt at once, so it never shows an older list.
    btnRefreshClick();
}

void TfmTwinlane::btnRefreshClick()
{
    // Clearing deletes every row's items, stored pointers included.
    lvPraxon->setRowCount(0);
    if (!m_moduleList)
        return;
    // Numbers count modules only: for a list of module, other object, module, the rows are
    // numbered 1 and 2.
    int number = 1;
    for (const TIOObject* o : *m_moduleList) {
        if (!o || o->Kind != okModule)
            continue;
        const auto* module = static_cast<const TIOMod*>(o);
        const int row = lvPraxon->rowCount();
        lvPraxon->insertRow(row);
        const QString texts[] = { QString::number(number), CatalogueText(ModelNames, module->ModelIndex),
            module->Address, CatalogueText(ModelDescriptions, module->ModelIndex) };
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(texts[c]);
            item->setTextAlignment(c == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
            if (c == 0) // only compared with the list's entries, never followed blindly
                item->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(module)));
            lvPraxon->setItem(row, c, item);
        }
        ++number;
    }
}
