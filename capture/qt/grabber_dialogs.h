// The simulated frame grabber's two dialogs, provided by the front-end (a real SDK
// shows its own): the board chooser that "1. Init / Configure" opens, and the error
// display. Installed for the lifetime of this object; the simulator's headless
// defaults come back when it ends.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include "grabber_sim/front_end_hooks.h"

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
    // The simulator's callbacks, see grabber_sim/front_end_hooks.h for who calls them.
    static std::int32_t chooseBoard(const ZRBoardInfo* boards, std::uint32_t count, void* self);
    static void showError(KxBoard board, ZRStatus status, const char* meaning, void* self);
    void showErrorBox(const QString& text);  // GUI thread

    QWidget* owner_;
    QPointer<QMessageBox> errorBox_;
};
