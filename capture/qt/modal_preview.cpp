/*
 * Shows one image in a margin-less ImageView at the caller's starting size; any key press accepts
 * the dialog and ends exec.
 */
#include "modal_preview.h"

#include <QVBoxLayout>

#include "image_view.h"

ModalPreview::ModalPreview(const QString& title, QImage image, QSize size, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(title);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    auto* view = new ImageView(this);
    view->setImage(std::move(image));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    // Only the starting size; the view rescales its image on each resize.
    resize(size);
}

void ModalPreview::keyPressEvent(QKeyEvent*)
{
    // Any key continues, Escape and Enter included.
    accept();
}
