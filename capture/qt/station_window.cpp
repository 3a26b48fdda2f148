/*
 * Builds the station's fixed-size main window from tables of buttons and label/value rows, tagging
 * each control with a control id, and routes the five operation buttons to the dialog core. The
 * setters that worker threads call go through onGuiThread. It runs a change at once on the GUI
 * thread, queues it there from any other thread, and catches exceptions. Live images go to
 * LivePreview, and coverage goes to the chart and the ratio label. The parameters dialog, the
 * modal preview and the About box run modally without that routing, so they expect the GUI thread.
 */
#include "station_window.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

#include "about_dlg.h"
#include "app_icon.h"
#include "control_ids.h"
#include "control_names.h"
#include "coverage_chart.h"
#include "exception_report.h"
#include "exposure_ratio_watch.h"
#include "kelmora_capture_dlg.h"
#include "kelmora_parameters_dlg.h"
#include "live_preview.h"
#include "modal_preview.h"
#include "preview_image.h"

namespace {

struct Field {
    int labelId;  // 0: the label has no id
    const char* label;
    int valueId;
};

// Rows in display order; setItemText finds each value control by its valueId.
const Field setupInfoFields[] = {
    {1043, "X Size (Width): ", control_id::xSize},
    {1047, "Y Size (Height): ", control_id::ySize},
    {1048, "Analog Gain: ", control_id::analogGain},
    {1049, "Digital Gain: ", control_id::digitalGain},
    {1058, "Number of Exposures: ", control_id::exposureCount},
    {1059, "Shoot Times (ms): ", control_id::shootTimes},
    {1060, "Reset Times (ms): ", control_id::resetTimes},
    {1061, "Camera Mode: ", control_id::cameraMode},
    {1070, "Save Directory: ", control_id::saveDirectory},
    {1006, "Target Framerate:", control_id::targetFrameRate},
};

// Detail labels are never tagged, so their labelId is never read; only the values carry ids.
const Field detailFields[] = {
    {0, "Acq Frames:", control_id::acqFrames},         {0, "Acq Sets:", control_id::acqSets},
    {0, "Acq Gpu Fram:", control_id::acqGpuFrames},    {0, "Acq Gpu Sets:", control_id::acqGpuSets},
    {0, "Acq Time Bdgt:", control_id::acqTimeBudget},  {0, "Acq Time (ms):", control_id::acqTime},
    {0, "Acq Discarded:", control_id::acqDiscarded},   {0, "Acq Queued:", control_id::acqQueued},
    {0, "Acq FPS:", control_id::acqFps},               {0, "Proc Time (ms):", control_id::procTime},
    {0, "Proc Discarded:", control_id::procDiscarded}, {0, "Proc Done:", control_id::procDone},
    {0, "Proc FPS:", control_id::procFps},
};

// connectHandlers finds each button by its id, so the id of every route there must appear here.
const struct {
    int id;
    const char* text;
} operationButtons[] = {
    {control_id::initConfigure, "1. Init / Configure"},   {control_id::sensorTransfer, "2. Sensor Transfer"},
    {control_id::startCapture, "3. Start Capture"},       {control_id::stopCapture, "4. Stop Capture"},
    {control_id::cleanupCapture, "5. Cleanup Capture"},
};

constexpr int setupInfoGroupId = 1041;

// The progress bar's look per state: 1 normal, 2 error (red), as the station's
// operators know it.
QString progressStyle(int state)
{
    // Any state other than 2 gets the normal green chunk, e.g. 1 and also 3.
    return QStringLiteral("QProgressBar { border: 1px solid #a0a0a0; background: #e6e6e6; }"
                          "QProgressBar::chunk { background: %1; }")
        .arg(state == 2 ? "#d42020" : "#06b025");
}

// A string_view need not end in NUL, so the explicit length is required.
QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Setup values are sunken labels whose text the operator can select but not edit.
QLabel* setupValueField(QWidget* parent, int id)
{
    auto* value = tagControl(new QLabel(parent), id);
    value->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    value->setMinimumWidth(420);
    value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // a long path must not widen the window
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return value;
}

// Detail values are read-only line edits kept out of the tab order at a fixed 120 pixels.
QLineEdit* detailValueField(QWidget* parent, int id)
{
    auto* value = tagControl(new QLineEdit(parent), id);
    value->setReadOnly(true);
    value->setFocusPolicy(Qt::NoFocus);
    QPalette palette = value->palette();  // grey like a disabled field: for reading only
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    value->setPalette(palette);
    value->setFixedWidth(120);
    return value;
}

} // namespace

StationWindow::StationWindow(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Kelmora Capture");
    setWindowIcon(applicationIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    auto* menu = new QMenuBar(this);
    menu->addMenu("&Help")->addAction("&About Kelmora_Capture...", this, &StationWindow::showAbout);

    auto* buttons = new QVBoxLayout;
    for (const auto& b : operationButtons) {
        auto* button = tagControl(new QPushButton(b.text, this), b.id);
        button->setMinimumHeight(40);
        buttons->addWidget(button);
    }
    buttons->addStretch();

    auto* setupInfo = tagControl(new QGroupBox("Capture Setup Info", this), setupInfoGroupId);
    auto* setupLayout = new QGridLayout(setupInfo);
    // row carries on past the loop so the stretch goes to the empty row under the last field,
    // keeping the fields at the top.
    int row = 0;
    for (const Field& f : setupInfoFields) {
        setupLayout->addWidget(tagControl(new QLabel(f.label, setupInfo), f.labelId), row, 0);
        setupLayout->addWidget(setupValueField(setupInfo, f.valueId), row, 1);
        ++row;
    }
    setupLayout->setRowStretch(row, 1);
    // Column 1, the values, takes any extra width.
    setupLayout->setColumnStretch(1, 1);

    auto* details = new QGroupBox("Details", this);
    auto* detailsLayout = new QGridLayout(details);
    detailsLayout->setVerticalSpacing(2);
    row = 0;
    for (const Field& f : detailFields) {
        detailsLayout->addWidget(new QLabel(f.label, details), row, 0);
        detailsLayout->addWidget(detailValueField(details, f.valueId), row, 1);
        ++row;
    }

    auto* coverage = new QGroupBox("Exposure Coverage", this);
    coverage_ = new CoverageChart(coverage);
    ratios_ = new QLabel(coverage);
    ratios_->setObjectName("exposureRatios");
    ratios_->setWordWrap(true);
    ratios_->setToolTip("Measured brightness ratio of each exposure to the one before, beside the ratio of their "
                        "exposure times. Red when one is off by more than 5%: the response curve or an exposure time "
                        "is wrong, and so is the merged image.");
    auto* coverageLayout = new QVBoxLayout(coverage);
    coverageLayout->addWidget(coverage_);
    coverageLayout->addWidget(ratios_);

    auto* content = new QHBoxLayout;
    content->addLayout(buttons);
    content->addWidget(setupInfo, 1);
    content->addWidget(details);
    content->addWidget(coverage);

    // The status text takes the stretch; the progress bar stays at the right, running 0..100 and
    // green until the progress setters change it.
    auto* statusBar = tagControl(new QStatusBar(this), control_id::statusBar);
    statusBar->setSizeGripEnabled(false);
    status_ = tagControl(new QLabel(statusBar), control_id::statusPane);
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // nor a long message
    progress_ = tagControl(new QProgressBar(statusBar), control_id::progressBar);
    progress_->setFixedWidth(100);
    progress_->setTextVisible(false);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setStyleSheet(progressStyle(1));
    statusBar->addWidget(status_, 1);
    statusBar->addPermanentWidget(progress_);

    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menu);
    layout->addLayout(content);
    layout->addWidget(statusBar);
    layout->setSizeConstraint(QLayout::SetFixedSize);  // a fixed-size window, as designed

    // A child of this window, so it is destroyed with it; its own window is a top-level window
    // owned by this one.
    live_ = new LivePreview(this);
}

StationWindow::~StationWindow() = default;

// Call once: each call adds another connection, and a click would then run the handler that many
// times. dlg is captured by reference and must outlive any click.
void StationWindow::connectHandlers(Kelmora_CaptureDlg& dlg)
{
    using Handler = void (Kelmora_CaptureDlg::*)();
    const std::pair<int, Handler> routes[] = {
        {control_id::initConfigure, &Kelmora_CaptureDlg::OnBnClickedInitConfigure},
        {control_id::sensorTransfer, &Kelmora_CaptureDlg::OnBnClickedSensorTransfer},
        {control_id::startCapture, &Kelmora_CaptureDlg::OnBnClickedStartCapture},
        {control_id::stopCapture, &Kelmora_CaptureDlg::OnBnClickedStopCapture},
        {control_id::cleanupCapture, &Kelmora_CaptureDlg::OnBnClickedCleanupCapture},
    };
    for (const auto& [id, handler] : routes)
        connect(findControl<QPushButton>(this, id), &QPushButton::clicked, this, [&dlg, h = handler] { (dlg.*h)(); });
}

// On the window's thread the change runs before this returns; from another thread it is queued and
// the caller does not wait. A queued change runs after the caller has returned, so it must capture
// everything by value.
template <class Change>
void StationWindow::onGuiThread(Change&& change)
{
    // Qt's event loop must never see an exception (a full heap): reported instead.
    auto guarded = [change = std::forward<Change>(change)]() mutable {
        try {
            change();
        } catch (...) {
            reportCaughtException("Could not update the window");
        }
    };
    if (QThread::currentThread() == thread())
        guarded();
    else
        QMetaObject::invokeMethod(this, std::move(guarded), Qt::QueuedConnection);
}

void StationWindow::setStatusText(std::string_view text)
{
    // The text becomes a QString before queuing, because the string_view may not outlive the call.
    onGuiThread([this, t = fromUtf8(text)] {
        status_->setText(t);
        status_->repaint();  // handlers keep the event loop busy; show progress texts now
    });
}

void StationWindow::setItemText(int controlId, std::string_view text)
{
    onGuiThread([this, controlId, t = fromUtf8(text)] {
        // An unknown id, or a control that is neither a label nor a line edit, is left alone.
        QWidget* field = findControl(this, controlId);
        if (auto* label = qobject_cast<QLabel*>(field)) {
            label->setText(t);
        } else if (auto* edit = qobject_cast<QLineEdit*>(field)) {
            edit->setText(t);
            // Cursor 0 shows the start of a value wider than the field.
            edit->setCursorPosition(0);
        }
    });
}

void StationWindow::setProgressRange(int lower, int upper)
{
    onGuiThread([this, lower, upper] { progress_->setRange(lower, upper); });
}

void StationWindow::setProgressPosition(int position)
{
    onGuiThread([this, position] { progress_->setValue(position); });
}

void StationWindow::setProgressState(int state)
{
    onGuiThread([this, state] { progress_->setStyleSheet(progressStyle(state)); });
}

void StationWindow::stepProgress()
{
    onGuiThread([this] {
        // A step past the top wraps to the bottom, as the station's progress control does.
        const int next = std::max(progress_->value(), progress_->minimum()) + 1;
        progress_->setValue(next > progress_->maximum() ? progress_->minimum() : next);
    });
}

// parameters is replaced only on OK; on Cancel it stays as it was.
bool StationWindow::runParametersDialog(CaptureParameters& parameters)
{
    Kelmora_ParametersDlg dialog(parameters, this);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    parameters = dialog.parameters();
    return true;
}

void StationWindow::showModalPreview(std::string_view title, const cv::Mat& image, int width, int height)
{
    // Blocks until dismissed; an unsupported matrix gives a null image, which ImageView paints as
    // plain black.
    ModalPreview preview(fromUtf8(title), toDisplayImage(image), QSize(width, height), this);
    preview.exec();
}

// Not routed through onGuiThread: post converts on the calling thread and does its own hand-off.
void StationWindow::postPreview(std::string_view title, const cv::Mat& image) { live_->post(fromUtf8(title), image); }

void StationWindow::closePreviews()
{
    onGuiThread([this] { live_->close(); });
}

void StationWindow::postCoverage(const ExposureCoverage& coverage)
{
    // coverage is captured by copy because a queued update runs after the caller has returned.
    onGuiThread([this, coverage] {
        ratios_->setText(QString::fromStdString(exposureRatiosText(coverage.ratios)));
        const bool off = std::any_of(coverage.ratios.begin(), coverage.ratios.end(), isRatioOff);
        // An empty style sheet returns the label to its default colour.
        ratios_->setStyleSheet(off ? "color: rgb(200, 30, 30)" : "");
        coverage_->setCoverage(coverage);
    });
}

// Null until the first live image creates the window.
ImageView* StationWindow::livePreviewWindow() const { return live_->window(); }

void StationWindow::showAbout()
{
    CAboutDlg about(this);
    about.exec();
}
