// The modal preview of "2. Sensor Transfer": a resizable window showing one image
// that the operator dismisses with any key or by closing it.
#pragma once

#include <QDialog>
#include <QImage>

class ModalPreview : public QDialog {
    Q_OBJECT

public:
    ModalPreview(const QString& title, QImage image, QSize size, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
