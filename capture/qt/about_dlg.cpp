/*
 * Builds the About dialog: a 32-pixel icon beside the name and version, over an OK button that
 * accepts the dialog and is tagged with its control id so it can be found by that id.
 */
#include "about_dlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app_icon.h"
#include "control_ids.h"
#include "control_names.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("About Kelmora_Capture");
    auto* icon = new QLabel(this);
    icon->setPixmap(applicationIcon().pixmap(32, 32));
    auto* text = new QLabel("Kelmora_Capture, Version 1.0", this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    tagControl(buttons->button(QDialogButtonBox::Ok), control_id::ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(12);
    row->addWidget(text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    // The dialog's size is fixed to its layout's size hint.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
