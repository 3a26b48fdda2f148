// The station window on the dialog core and the simulated board: its controls by id
// in order, the gate messages, the progress bar, texts from worker threads while the
// GUI thread waits for them, the grabber SDK's dialogs, and a scripted Init and
// Sensor Transfer through the real dialogs.
#include <QAction>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>

#include "control_ids.h"
#include "coverage_chart.h"
#include "cuda_standin/control.h"
#include "grabber/axd.h"
#include "grabber_dialogs.h"
#include "grabber_sim/sim_control.h"
#include "image_view.h"
#include "kelmora_capture_dlg.h"
#include "qt_test_support.h"
#include "station_sandbox.h"
#include "station_window.h"

namespace {

namespace id = control_id;

// Builds the whole station per test, in this order: sandbox, window, grabber dialogs attached to
// the window, the capture dialog core on the window and sandbox dir, handler wiring, OnInitDialog,
// then showing the window.
class StationWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // sandbox is an optional, so it can be built here and released last in TearDown.
        sandbox.emplace("kelmora_qt_");
        dir = sandbox->dir;
        window = std::make_unique<StationWindow>();
        grabberDialogs = std::make_unique<GrabberDialogs>(window.get());
        dlg = std::make_unique<Kelmora_CaptureDlg>(*window, dir.string());
        // Handlers are connected before OnInitDialog. This lets anything the init step shows reach
        // the window.
        window->connectHandlers(*dlg);
        dlg->OnInitDialog();
        window->show();
        // Waiting until the window is exposed gives laid-out geometry for rowOf and real pixels
        // for grabs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override
    {
        // Objects are released in the reverse order of creation. The window outlives everything
        // that posts to it, and the sandbox goes last.
        dlg.reset();  // the teardown may still post to the window
        grabberDialogs.reset();
        window.reset();
        sandbox.reset();
    }

    // Returns a label's or line edit's text, and an empty string for any other widget. It also
    // returns an empty string for a missing control, because qobject_cast on null yields null;
    // control has already recorded that as a failure.
    QString text(int controlId) const
    {
        QWidget* w = control(window.get(), controlId);
        if (auto* label = qobject_cast<QLabel*>(w))
            return label->text();
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            return edit->text();
        return {};
    }

    void click(int controlId) { QTest::mouseClick(control<QPushButton>(window.get(), controlId), Qt::LeftButton); }

    // "1. Init / Configure" of the sample mode Seq3_Small through the parameters dialog
    // and the board chooser; `inspect` sees the parameters dialog as it opens.
    void initThroughTheDialogs(const std::function<void(QWidget*)>& inspect = {})
    {
        // Init opens the parameters dialog modally, so its whole script is set up before the
        // click. The camera file is set by text, bypassing the disabled edit's chooser.
        onModal("Init/Configuration Parameters", [inspect](QWidget* parameters) {
            if (inspect)
                inspect(parameters);
            control<QLineEdit>(parameters, id::paramCameraFile)->setText(KELMORA_SOURCE_DIR "/cameras/kelmora_sim.zrml");
            control<QLineEdit>(parameters, id::paramCameraMode)->setText("Seq3_Small");
            // OK leads on to the board chooser's own modal loop, so that script is queued before
            // OK is clicked.
            onModal("Choose a Frame Grabber Board", [](QWidget* chooser) {
                QTest::mouseClick(chooser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
            });
            QTest::mouseClick(control<QPushButton>(parameters, id::ok), Qt::LeftButton);
        });
        click(id::initConfigure);
    }

    // The vertical middle of a widget in window coordinates: widgets on one row share it.
    int rowOf(const QWidget* w) const { return w->mapTo(window.get(), QPoint(0, w->height() / 2)).y(); }

    std::optional<StationSandbox> sandbox;
    std::filesystem::path dir;
    std::unique_ptr<StationWindow> window;
    std::unique_ptr<GrabberDialogs> grabberDialogs;
    // Destroyed first in TearDown, before grabberDialogs, the window and the sandbox.
    std::unique_ptr<Kelmora_CaptureDlg> dlg;
};

// Checks the window title and icon, then the ids, texts and vertical order of every control group.
TEST_F(StationWindowTest, ControlsCarryTheirIdsAndTextsInOrder)
{
    EXPECT_EQ(window->windowTitle(), "Kelmora Capture");
    EXPECT_FALSE(window->windowIcon().isNull());

    const std::pair<int, const char*> buttons[] = {
        {id::initConfigure, "1. Init / Configure"}, {id::sensorTransfer, "2. Sensor Transfer"},
        {id::startCapture, "3. Start Capture"},     {id::stopCapture, "4. Stop Capture"},
        {id::cleanupCapture, "5. Cleanup Capture"},
    };
    // The first button only has to be below -1. Each later one must be strictly lower than the one
    // before.
    int above = -1;
    for (const auto& [buttonId, label] : buttons) {
        auto* button = control<QPushButton>(window.get(), buttonId);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text().toStdString(), label);
        EXPECT_GT(rowOf(button), above) << label;
        above = rowOf(button);
    }

    // Several labels here have only raw ids and no named constant.
    EXPECT_EQ(control<QGroupBox>(window.get(), 1041)->title(), "Capture Setup Info");
    const struct {
        int labelId;
        const char* label;
        int valueId;
    } setupRows[] = {
        {1043, "X Size (Width): ", id::xSize},          {1047, "Y Size (Height): ", id::ySize},
        {1048, "Analog Gain: ", id::analogGain},        {1049, "Digital Gain: ", id::digitalGain},
        {1058, "Number of Exposures: ", id::exposureCount}, {1059, "Shoot Times (ms): ", id::shootTimes},
        {1060, "Reset Times (ms): ", id::resetTimes},   {1061, "Camera Mode: ", id::cameraMode},
        {1070, "Save Directory: ", id::saveDirectory},  {1006, "Target Framerate:", id::targetFrameRate},
    };
    above = -1;
    for (const auto& r : setupRows) {
        auto* label = control<QLabel>(window.get(), r.labelId);
        auto* value = control<QLabel>(window.get(), r.valueId);
        ASSERT_TRUE(label && value) << r.label;
        EXPECT_EQ(label->text().toStdString(), r.label);
        // Label and value must share a middle row, which means they sit on one line.
        EXPECT_EQ(rowOf(value), rowOf(label)) << r.label << ": value beside its label";
        EXPECT_GT(rowOf(label), above) << r.label;
        above = rowOf(label);
    }

    const std::pair<const char*, int> detailRows[] = {
        {"Acq Frames:", id::acqFrames},         {"Acq Sets:", id::acqSets},
        {"Acq Gpu Fram:", id::acqGpuFrames},    {"Acq Gpu Sets:", id::acqGpuSets},
        {"Acq Time Bdgt:", id::acqTimeBudget},  {"Acq Time (ms):", id::acqTime},
        {"Acq Discarded:", id::acqDiscarded},   {"Acq Queued:", id::acqQueued},
        {"Acq FPS:", id::acqFps},               {"Proc Time (ms):", id::procTime},
        {"Proc Discarded:", id::procDiscarded}, {"Proc Done:", id::procDone},
        {"Proc FPS:", id::procFps},
    };
    // Finds the Details group by title; if several groups shared the title, the last one found
    // would be used.
    QGroupBox* details = nullptr;
    for (auto* group : window->findChildren<QGroupBox*>())
        if (group->title() == "Details")
            details = group;
    ASSERT_NE(details, nullptr);
    std::vector<QLabel*> labels;
    for (auto* label : details->findChildren<QLabel*>())
        labels.push_back(label);
    // Labels are sorted top to bottom so the i-th label can be matched against the i-th entry of
    // detailRows. That requires exactly 13 labels in the group.
    std::sort(labels.begin(), labels.end(), [&](auto* a, auto* b) { return rowOf(a) < rowOf(b); });
    ASSERT_EQ(labels.size(), std::size(detailRows));
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const auto& [labelText, valueId] = detailRows[i];
        EXPECT_EQ(labels[i]->text().toStdString(), labelText);
        auto* value = control<QLineEdit>(details, valueId);
        ASSERT_NE(value, nullptr) << labelText;
        // Value fields must be read-only, so users cannot type into statistics.
        EXPECT_TRUE(value->isReadOnly()) << labelText;
        EXPECT_EQ(rowOf(value), rowOf(labels[i])) << labelText << ": value beside its label";
    }

    auto* statusBar = control<QStatusBar>(window.get(), id::statusBar);
    ASSERT_NE(statusBar, nullptr);
    EXPECT_EQ(control<QLabel>(statusBar, id::statusPane)->text(), "Status");
    auto* progress = control<QProgressBar>(statusBar, id::progressBar);
    ASSERT_NE(progress, nullptr);
    // The bar's left edge must lie right of the status pane's left edge.
    EXPECT_GT(progress->mapTo(statusBar, QPoint()).x(), control(statusBar, id::statusPane)->mapTo(statusBar, QPoint()).x())
        << "the status pane comes first";
}

// Before Init, both buttons only show their gate message, and the state stays NotConfigured.
TEST_F(StationWindowTest, StopAndCleanupBeforeInitShowTheirGateMessages)
{
    click(id::stopCapture);
    EXPECT_EQ(text(id::statusPane), "Error: Please configure the capture first");
    click(id::cleanupCapture);
    EXPECT_EQ(text(id::statusPane), "Info: Nothing to cleanup");
    EXPECT_EQ(dlg->captureState, NotConfigured);
}

// The colour inside the filled part of the bar.
QColor chunkColour(QProgressBar* bar)
{
    // Samples at one eighth of the width, so the bar must be filled past 12.5%. Value 3 of 4 is
    // 75% filled and value 2 of 3 is 67%.
    const QImage image = bar->grab().toImage();
    return image.pixelColor(image.width() / 8, image.height() / 2);
}

TEST_F(StationWindowTest, ProgressBarStepsWrapsAndDrawsItsErrorStateRed)
{
    auto* bar = control<QProgressBar>(window.get(), id::progressBar);
    ASSERT_NE(bar, nullptr);
    // A count of 3 gives a range of 0..4 with the bar already at 1. Two steps then bring it to 3.
    dlg->beginProgress(3);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 4);
    EXPECT_EQ(bar->value(), 1);
    dlg->stepProgress();
    dlg->stepProgress();
    EXPECT_EQ(bar->value(), 3);
    const QColor normal = chunkColour(bar);
    EXPECT_GT(normal.green(), normal.red());

    // showError must leave the value alone and only change the colour.
    dlg->showError("Error: something failed");
    EXPECT_EQ(bar->value(), 3) << "an error leaves the bar where it stopped";
    const QColor error = chunkColour(bar);
    EXPECT_GT(error.red(), 150);
    EXPECT_LT(error.green(), 100);

    // The first step goes from 3 to 4, the top. The second wraps to 0.
    dlg->stepProgress();
    dlg->stepProgress();
    EXPECT_EQ(bar->value(), 0) << "a step past the top wraps to the bottom";

    // A count of 2 gives a maximum of 3 and a start at 1. One step gives 2, enough filled for
    // chunkColour to sample.
    dlg->beginProgress(2);
    EXPECT_EQ(bar->value(), 1);
    dlg->stepProgress();
    EXPECT_GT(chunkColour(bar).green(), chunkColour(bar).red()) << "a new operation clears the error state";
}

TEST_F(StationWindowTest, StatusTextRepaintsAtOnceWhileAHandlerHoldsTheEventLoopAndLongTextsKeepTheWindowSize)
{
    // Counts paint events reaching the status label. Returning false lets the label still paint
    // itself.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    auto* status = control<QLabel>(window.get(), id::statusPane);
    // Pending paints are flushed first, so the counter sees only what showStatus causes.
    QCoreApplication::processEvents();
    status->installEventFilter(&counter);
    // The label was painted before any event loop ran, so showStatus has to repaint synchronously.
    dlg->showStatus("Opening the board with the specified file and mode...");  // no event loop runs here
    EXPECT_GT(counter.paints, 0);
    EXPECT_EQ(status->text(), "Opening the board with the specified file and mode...");

    // A 600-character status and save directory must not grow the window past its earlier size.
    const QSize size = window->size();
    const std::string longText = "Error: " + std::string(600, 'x');
    dlg->showStatus(longText);
    window->setItemText(id::saveDirectory, " /" + std::string(600, 'd'));
    QCoreApplication::processEvents();
    window->layout()->activate();  // the fixed-size layout resizes the window to its hint here
    EXPECT_EQ(window->size(), size);
}

TEST_F(StationWindowTest, WorkerTextsImagesAndErrorsArePostedWhileTheGuiThreadJoinsTheWorker)
{
    // None of these calls may wait for the GUI thread. The GUI thread is blocked in join, so any
    // wait would deadlock.
    std::thread worker([this] {
        for (int i = 1; i <= 300; ++i) {
            window->setItemText(id::acqQueued, std::to_string(i));
            window->postPreview("Capture", cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(i % 256)));
        }
        AxErrorShow(nullptr, ZR_ERR_TIMEOUT);
    });
    worker.join();  // as cleanupCapture does: nothing the worker did may wait for this thread
    // Nothing has been delivered yet, because delivery happens only when the GUI thread runs
    // events.
    EXPECT_EQ(text(id::acqQueued), "") << "worker texts reach the window through its event loop";

    QCoreApplication::processEvents();
    EXPECT_EQ(text(id::acqQueued), "300");
    ASSERT_NE(window->livePreviewWindow(), nullptr);
    // The last image posted is i = 300, and 300 % 256 = 44, so only the final image should be
    // shown.
    EXPECT_EQ(window->livePreviewWindow()->image().pixel(0, 0), qRgb(44, 44, 44)) << "the latest image wins";
    ASSERT_NE(grabberDialogs->errorBox(), nullptr);
    EXPECT_TRUE(grabberDialogs->errorBox()->isVisible());
    EXPECT_TRUE(grabberDialogs->errorBox()->text().contains("0x00DE")) << grabberDialogs->errorBox()->text().toStdString();
    EXPECT_TRUE(grabberDialogs->errorBox()->text().contains(ZRStatusText(ZR_ERR_TIMEOUT)));
}

TEST_F(StationWindowTest, BoardChooserOffersTheBoardsAndCancelFailsTheChoice)
{
    // Both boards share 208 but differ in the second and third fields. Choosing row 1 must
    // therefore return type 208 and number 3.
    const ZRSimBoardSpec boards[] = {{208, 0, 1111, "CXP Grabber A"}, {208, 3, 2222, "CXP Grabber B"}};
    ASSERT_EQ(ZRSimDeclareBoards(boards, 2), ZR_OK);
    for (bool cancel : {false, true}) {
        QStringList offered;
        onModal("Choose a Frame Grabber Board", [&](QWidget* chooser) {
            auto* list = chooser->findChild<QListWidget*>();
            for (int i = 0; i < list->count(); ++i)
                offered << list->item(i)->text();
            list->setCurrentRow(1);
            auto* buttons = chooser->findChild<QDialogButtonBox*>();
            QTest::mouseClick(buttons->button(cancel ? QDialogButtonBox::Cancel : QDialogButtonBox::Ok), Qt::LeftButton);
        });
        // type and number start at 99, so a Cancel can be shown to leave number untouched.
        std::uint32_t type = 99, number = 99;
        // Runs the chooser modally; the onModal script above lists the offered boards and picks
        // row 1.
        const ZRStatus status = DoBrdOpenDialog(ZR_BRD_DIALOG_OPEN, ZR_BOARD_FAMILY_CXP, &type, &number, nullptr, nullptr);
        ASSERT_EQ(offered.size(), 2);
        EXPECT_TRUE(offered[0].contains("CXP Grabber A"));
        EXPECT_TRUE(offered[1].contains("CXP Grabber B"));
        if (cancel) {
            EXPECT_NE(status, ZR_OK);
            EXPECT_EQ(number, 99u);
        } else {
            EXPECT_EQ(status, ZR_OK);
            EXPECT_EQ(type, 208u);
            EXPECT_EQ(number, 3u);
        }
    }
}

TEST_F(StationWindowTest, AboutBoxOpensFromTheWindowMenu)
{
    QAction* about = nullptr;
    // The action is found by its exact menu text, including the '&' mnemonic.
    for (auto* action : window->findChildren<QAction*>())
        if (action->text() == "&About Kelmora_Capture...")
            about = action;
    ASSERT_NE(about, nullptr);
    QStringList texts;
    onModal("About Kelmora_Capture", [&](QWidget* box) {
        for (auto* label : box->findChildren<QLabel*>())
            texts << label->text();
        QTest::mouseClick(control<QPushButton>(box, id::ok), Qt::LeftButton);
    });
    about->trigger();
    EXPECT_TRUE(texts.contains("Kelmora_Capture, Version 1.0"));
}

TEST_F(StationWindowTest, ScriptedInitAndSensorTransferThroughTheRealDialogs)
{
    // With no earlier parameters.cfg in the sandbox, the dialog is expected to offer the sandbox's
    // images folder.
    const QString imagesDir = QString::fromStdString((dir / "images").string());
    initThroughTheDialogs([&](QWidget* parameters) {
        EXPECT_EQ(control<QLineEdit>(parameters, id::paramSaveDirectory)->text(), imagesDir)
            << "a first run offers the images folder beside the program";
    });

    ASSERT_EQ(text(id::statusPane), "Info: Board Configured with Success");
    EXPECT_EQ(dlg->captureState, Configured);
    EXPECT_TRUE(text(id::xSize).contains("320"));
    EXPECT_TRUE(text(id::ySize).contains("240"));
    EXPECT_EQ(text(id::exposureCount), " 3");
    EXPECT_TRUE(text(id::cameraMode).contains("Seq3_Small"));
    EXPECT_EQ(text(id::saveDirectory), " " + imagesDir);
    EXPECT_FALSE(text(id::targetFrameRate).isEmpty());
    EXPECT_FALSE(text(id::acqGpuSets).isEmpty());
    auto* bar = control<QProgressBar>(window.get(), id::progressBar);
    // The bar ends at its maximum only if every phase of Init stepped it.
    EXPECT_EQ(bar->value(), bar->maximum()) << "every phase stepped";
    // A successful Init writes parameters.cfg in the sandbox dir.
    EXPECT_TRUE(std::filesystem::exists(dir / "parameters.cfg"));

    // A picture of the configured station for people to look at.
    EXPECT_TRUE(window->grab().save(KELMORA_SCREENSHOT_DIR "/station_window.png"));

    QSize previewSize;
    QImage previewImage;
    // Sensor Transfer blocks in this preview. The status must already ask for the check while the
    // preview is open, and Space dismisses it.
    onModal("LDR Preview: Close image window to continue...", [&](QWidget* preview) {
        previewSize = preview->size();
        previewImage = preview->findChild<ImageView*>()->image();
        EXPECT_EQ(text(id::statusPane), "Please check the LDR image for errors. Close image window to continue...");
        QTest::keyClick(preview, Qt::Key_Space);
    });
    click(id::sensorTransfer);

    EXPECT_EQ(text(id::statusPane), "Info: Sensor Transfer executed with Success");
    EXPECT_EQ(dlg->captureState, ResponseReady);
    // The preview window is 800x450, while the image keeps the sensor's 320x240 size.
    EXPECT_EQ(previewSize, QSize(800, 450));
    EXPECT_EQ(previewImage.size(), QSize(320, 240));
}

// The bars of one colour in a picture of the chart, left to right: each bar's middle
// column and its height there, counted up from `baseline`, the row the bars stand on
// (the legend's swatches stand on nothing).
std::vector<std::pair<int, int>> barsOf(const QImage& chart, const QColor& colour, int baseline)
{
    // Counts pixels of `colour` going up from the baseline, stopping at row 0. A baseline of -1
    // gives zero everywhere.
    auto height = [&](int x) {
        int h = 0;
        while (baseline - h >= 0 && chart.pixelColor(x, baseline - h) == colour)
            ++h;
        return h;
    };
    std::vector<std::pair<int, int>> bars;
    // A run of adjacent columns with nonzero height is one bar, measured at its middle column. x
    // then skips to the run's end so each bar is counted once.
    for (int x = 0; x < chart.width(); ++x) {
        if (height(x) == 0)
            continue;
        int end = x;
        while (end + 1 < chart.width() && height(end + 1) > 0)
            ++end;
        bars.emplace_back((x + end) / 2, height((x + end) / 2));
        x = end;
    }
    return bars;
}

// The lowest row holding any of `colours`.
int lowestRowOf(const QImage& chart, std::initializer_list<QColor> colours)
{
    // Scans from the bottom row up and returns -1 when no colour is found, so barsOf then finds no
    // bars.
    for (int y = chart.height() - 1; y >= 0; --y)
        for (int x = 0; x < chart.width(); ++x)
            if (std::find(colours.begin(), colours.end(), chart.pixelColor(x, y)) != colours.end())
                return y;
    return -1;
}

TEST_F(StationWindowTest, CoverageChartDrawsEachShareAsABarOfItsHeight)
{
    auto* chart = window->findChild<CoverageChart*>();
    ASSERT_NE(chart, nullptr);
    // The low/high shares are {0.8, 0}, {0.4, 0.25} and {0, 0.5}, with 0.1 unmeasured. A zero
    // share draws no bar, which gives 2 low, 2 high and 1 unmeasured bar.
    const ExposureCoverage coverage{{{0.8, 0}, {0.4, 0.25}, {0, 0.5}}, 0.1};
    // The coverage is posted from another thread and only drawn once the GUI thread processes
    // events.
    std::thread worker([&] { window->postCoverage(coverage); });
    worker.join();  // posted: the GUI thread draws it
    QCoreApplication::processEvents();
    // Converting to RGB32 lets pixelColor compare exactly with the chart's colours.
    const QImage image = chart->grab().toImage().convertToFormat(QImage::Format_RGB32);

    const int baseline = lowestRowOf(
        image, {CoverageChart::lowColour, CoverageChart::highColour, CoverageChart::unmeasuredColour});
    const auto low = barsOf(image, CoverageChart::lowColour, baseline),
               high = barsOf(image, CoverageChart::highColour, baseline),
               none = barsOf(image, CoverageChart::unmeasuredColour, baseline);
    ASSERT_EQ(low.size(), 2u) << "e1 and e2 (e3 has no black)";
    ASSERT_EQ(high.size(), 2u) << "e2 and e3 (e1 has no white)";
    ASSERT_EQ(none.size(), 1u);
    const auto [e1Low, e2Low, e2High, e3High, noneBar] = std::tuple{low[0], low[1], high[0], high[1], none[0]};
    EXPECT_LT(e1Low.first, e2Low.first);
    EXPECT_LT(e2Low.first, e2High.first) << "black before white in a slot";
    EXPECT_LT(e2High.first, e3High.first);
    EXPECT_LT(e3High.first, noneBar.first) << "\"none\" last";
    // Scales by the 0.8 bar. If it is 160 px tall, one share is 200 px, and e2's high bar must be
    // 50 ± 1 px.
    const double pixelsPerShare = e1Low.second / 0.8;
    EXPECT_GT(pixelsPerShare, 100) << "a readable chart";
    for (const auto& [bar, share] : {std::pair{e2Low, 0.4}, {e2High, 0.25}, {e3High, 0.5}, {noneBar, 0.1}})
        EXPECT_NEAR(bar.second, share * pixelsPerShare, 1.0) << "share " << share;
}

TEST_F(StationWindowTest, ARunningCaptureShowsItsCoverage)
{
    // A full run: Init, then Sensor Transfer with its preview dismissed, then Start.
    initThroughTheDialogs();
    ASSERT_EQ(dlg->captureState, Configured) << text(id::statusPane).toStdString();
    onModal("LDR Preview: Close image window to continue...",
            [](QWidget* preview) { QTest::keyClick(preview, Qt::Key_Space); });
    click(id::sensorTransfer);
    click(id::startCapture);
    ASSERT_EQ(dlg->captureState, Capturing) << text(id::statusPane).toStdString();

    auto* chart = window->findChild<CoverageChart*>();
    // Waits up to 20000 ms for the running capture to publish coverage to the chart.
    ASSERT_TRUE(QTest::qWaitFor([&] { return chart->coverage().has_value(); }, 20000));
    EXPECT_EQ(chart->coverage()->exposures.size(), 3u);
    // The exposure ratios under the chart: the two pairs, both measured.
    auto* ratios = window->findChild<QLabel*>("exposureRatios");
    ASSERT_NE(ratios, nullptr);
    EXPECT_EQ(ratios->text().toStdString(), exposureRatiosText(chart->coverage()->ratios));
    ASSERT_EQ(chart->coverage()->ratios.size(), 2u);
    EXPECT_TRUE(chart->coverage()->ratios[0].measured && chart->coverage()->ratios[1].measured);
    // A picture of the capturing station for people to look at.
    EXPECT_TRUE(window->grab().save(KELMORA_SCREENSHOT_DIR "/station_window_capturing.png"));
    // Stop before cleanup. Cleanup is expected to report success after the capture stops.
    click(id::stopCapture);
    click(id::cleanupCapture);
    EXPECT_EQ(text(id::statusPane), "Info: Cleaned capture with Success");
}

} // namespace
