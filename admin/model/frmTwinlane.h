#pragma once
// The product's page: the banner strip and the table of its modules.
#include "admin/model/pdTwinlane.h"
#include "admin/model/stretchedImage.h"

#include <QImage>
#include <QList>
#include <QWidget>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTableWidget;
class TIOMod;
class TIOObject;

class TfmTwinlane : public QWidget {
    Q_OBJECT
public:
    TfmTwinlane(QWidget* owner, TTwinlane* product);

    // Keeps the list (not owned) and refreshes the table from it.
    void SetModuleList(const QList<TIOObject*>* list);
    void SetBanner(const QImage& image);

    TTwinlane* Product() const { return m_product; }

    TStretchedImage* Image1;
    QLabel* Label16;
    QTableWidget* lvPraxon; // several rows may be chosen (Ctrl, Shift)
    QPushButton* btnRefresh;
    // The list's pop-up menu: the commands on every chosen server at once.
    QMenu* muFleet;
    QAction* muFleetRestart; // "Restart System"
    QAction* muFleetReset; // "Reset to Default"
    QAction* muFleetFirmware; // "Firmware Update..."

    // The modules of the chosen rows that still exist, in row order.
    QList<TIOMod*> SelectedModules() const;
    // The command on them, through the handler TTwinlane holds.
    void RunModuleCommand(TModuleCommand command);

public slots:
    void btnRefreshClick();

private:
    void lvPraxonContextMenu(const QPoint& pos);
    TTwinlane* m_product;
    const QList<TIOObject*>* m_moduleList = nullptr;
};
