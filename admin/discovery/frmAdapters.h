#pragma once
// "Search Adapters": this computer's Ethernet adapters with their
// addresses, each ticked when the search and the add dialog may use it.
// OK keeps the choice for this user (searchAdapters.h).
#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;

class TfmAdapters : public QDialog {
    Q_OBJECT
public:
    explicit TfmAdapters(QWidget* owner);

    QLabel* Label1;
    QListWidget* lvAdapters;
    QPushButton* btnOK;
    QPushButton* btnCancel;

public slots:
    void btnOKClick();
};
