// The frame grabber SDK's two dialogs, provided by the front-end: the board chooser
// that "1. Init / Configure" opens, and the SDK's error display. Installed for the
// lifetime of this object; the SDK's headless defaults come back when it ends.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include "grabber/axd.h"
#include "grabber/zrer.h"

class QWidget;

class GrabberDialogs : public QObject {
    Q_OBJECT

public:
    // `owner` parents the dialogs; this object must be created on the GUI thread.
    explicit GrabberDialogs(QWidget* owner);
    ~GrabberDialogs() override;
    GrabberDialogs(const GrabberDialogs&) = delete;
    GrabberDialogs& operator=(const GrabberDialogs&) = delete;

    // The open error box, or null.
    QMessageBox* errorBox() const { return errorBox_; }

private:
    // SDK callbacks, see grabber/zrer.h and grabber/axd.h for who calls them.
    static std::int32_t chooseBoard(const ZRBoardInfo* boards, std::uint32_t count, void* self);
    static void showError(KxBoard board, ZRStatus status, const char* meaning, void* self);
    void showErrorBox(const QString& text);  // GUI thread

    QWidget* owner_;
    QPointer<QMessageBox> errorBox_;
};
