#include "grabber_dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QThread>
#include <QVBoxLayout>

#include <cstdio>

#include "debug_sink.h"

GrabberDialogs::GrabberDialogs(QWidget* owner) : owner_(owner)
{
    ZRSetBoardChooser(&GrabberDialogs::chooseBoard, this);
    AxSetErrorDisplay(&GrabberDialogs::showError, this);
}

GrabberDialogs::~GrabberDialogs()
{
    ZRSetBoardChooser(nullptr, nullptr);
    AxSetErrorDisplay(nullptr, nullptr);
    delete errorBox_;
}

// Called by DoBrdOpenDialog on the thread that called it: a modal list of the boards
// offered, the first selected. Returns the chosen index, or -1 on Cancel.
std::int32_t GrabberDialogs::chooseBoard(const ZRBoardInfo* boards, std::uint32_t count, void* self)
{
    auto* dialogs = static_cast<GrabberDialogs*>(self);
    if (QThread::currentThread() != dialogs->thread())
        return -1;  // a window can only be run on the GUI thread; the choice fails cleanly

    QDialog chooser(dialogs->owner_);
    chooser.setWindowTitle("Choose a Frame Grabber Board");
    auto* list = new QListWidget(&chooser);
    for (std::uint32_t i = 0; i < count; ++i) {
        const ZRBoardInfo& b = boards[i];
        const QString name = QString::fromUtf8(b.name, static_cast<qsizetype>(qstrnlen(b.name, sizeof b.name)));
        list->addItem(QStringLiteral("%1  (type %2, board %3, serial %4)")
                          .arg(name.isEmpty() ? QStringLiteral("Board") : name)
                          .arg(b.boardType)
                          .arg(b.boardNumber)
                          .arg(b.serialNumber));
    }
    list->setCurrentRow(0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &chooser);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &chooser, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &chooser, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &chooser, &QDialog::accept);
    auto* layout = new QVBoxLayout(&chooser);
    layout->addWidget(new QLabel("Choose the board to open:", &chooser));
    layout->addWidget(list);
    layout->addWidget(buttons);

    if (chooser.exec() != QDialog::Accepted || list->currentRow() < 0)
        return -1;
    return list->currentRow();
}

// Called by AxErrorShow on the caller's thread, often a worker the GUI thread may be
// joining: the box is posted, never waited for. One box shows the latest error;
// every error also goes to the debug output so none is lost behind it.
void GrabberDialogs::showError(KxBoard, ZRStatus status, const char* meaning, void* self)
{
    char line[256];
    std::snprintf(line, sizeof line, "ZR: AxErrorShow: status 0x%04X: %s\n", static_cast<unsigned>(status),
                  meaning ? meaning : "");
    OutputDebugString(line);

    const QString text = QStringLiteral("The frame grabber reported status 0x%1:\n%2")
                             .arg(QString::number(static_cast<unsigned>(status), 16).toUpper().rightJustified(4, '0'))
                             .arg(QString::fromUtf8(meaning ? meaning : ""));
    auto* dialogs = static_cast<GrabberDialogs*>(self);
    QMetaObject::invokeMethod(dialogs, [dialogs, text] { dialogs->showErrorBox(text); }, Qt::QueuedConnection);
}

void GrabberDialogs::showErrorBox(const QString& text)
{
    if (!errorBox_) {
        errorBox_ = new QMessageBox(QMessageBox::Warning, "Frame Grabber Error", text, QMessageBox::Ok, owner_);
        errorBox_->setAttribute(Qt::WA_DeleteOnClose);
        errorBox_->setModal(false);
    }
    errorBox_->setText(text);
    errorBox_->show();
}
