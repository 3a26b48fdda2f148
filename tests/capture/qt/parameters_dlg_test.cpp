// The parameters dialog shows the record it was given, hands back exactly what its
// controls hold on OK, refuses a CUDA device that is not an integer, and fills the
// two paths only through their choosers.
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "control_ids.h"
#include "kelmora_parameters_dlg.h"
#include "qt_test_support.h"

namespace {

namespace id = control_id;

// Sets most fields to values that are easy to recognise, such as a space in the save directory and
// an '=' in the camera file name. It leaves useShm and maxQueuedSets as CaptureParameters
// initialises them. The first test expects those two controls to show unchecked and "2".
CaptureParameters sampleRecord()
{
    CaptureParameters p;
    p.saveDirectory = "/data/out put";
    p.cameraFile = "/cams/a=b.zrml";
    p.cameraMode = "Seq3 Small";
    p.loadSensorTransfer = 1;
    p.useFiles = 0;
    p.usePipe = 1;
    p.useShow = 0;
    p.useDVP = 1;
    p.cudaDevice = 2;
    return p;
}

// control<> adds a gtest failure when an id is missing. The ASSERT_NE after it ends the test
// before a null pointer is used.
TEST(ParametersDialog, ShowsTheRecordInItsControlsWithTheirTexts)
{
    Kelmora_ParametersDlg dlg(sampleRecord());
    EXPECT_EQ(dlg.windowTitle(), "Init/Configuration Parameters");

    // The checked column mirrors sampleRecord: loadSensorTransfer, useDVP and usePipe are 1,
    // useFiles and useShow are 0, and useShm is left at its initial value.
    const struct {
        int id;
        const char* text;
        bool checked;
    } boxes[] = {
        {id::paramLoadSensorTransfer, "Try Load Previous Sensor Transfer", true},
        {id::paramUseDvp, "Use DVP (Requires Quadro)", true},
        {id::paramUsePipe, "Send Images to Named Pipe (/tmp/kelmora)", true},
        {id::paramUseFiles, "Dump Image Bin to Output Directory", false},
        {id::paramUseShow, "Show Captured Images", false},
        {id::paramUseShm, "Share Images in Memory (kelmora)", false},
    };
    for (const auto& b : boxes) {
        auto* box = control<QCheckBox>(&dlg, b.id);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text().toStdString(), b.text);
        EXPECT_EQ(box->isChecked(), b.checked) << b.text;
    }

    // Only the two path edits are expected to be disabled. cudaDevice 2 must show as the text "2".
    const struct {
        int id;
        const char* text;
        bool enabled;
    } edits[] = {
        {id::paramCameraFile, "/cams/a=b.zrml", false},
        {id::paramSaveDirectory, "/data/out put", false},
        {id::paramCameraMode, "Seq3 Small", true},
        {id::paramCudaDevice, "2", true},
        {id::paramMaxQueuedSets, "2", true},
    };
    for (const auto& e : edits) {
        auto* edit = control<QLineEdit>(&dlg, e.id);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text().toStdString(), e.text);
        EXPECT_EQ(edit->isEnabled(), e.enabled) << e.text << ": the paths are set only by their choosers";
    }

    // This label has no named constant, so it is looked up by its raw id.
    EXPECT_EQ(control<QLabel>(&dlg, 1047)->text(), "Camera Mode Name:");
    EXPECT_EQ(control<QPushButton>(&dlg, id::paramChooseCameraFile)->text(), "Choose");
    EXPECT_EQ(control<QPushButton>(&dlg, id::paramChooseSaveDirectory)->text(), "Choose");
    EXPECT_EQ(control<QPushButton>(&dlg, id::ok)->text(), "OK");
    EXPECT_EQ(control<QPushButton>(&dlg, id::cancel)->text(), "Cancel");

    // The list is compared in order. This pins both the group titles and the order in which
    // findChildren returns the group boxes.
    QStringList groups;
    for (auto* g : dlg.findChildren<QGroupBox*>())
        groups << g->title();
    EXPECT_EQ(groups, (QStringList{"Camera Configuration", "Output Directory", "Settings", "Output", "CUDA Device"}));
}

// Both the dialog and `expected` start from a default record. Any field the test does not touch,
// such as usePipe or useDVP, must therefore come back unchanged.
TEST(ParametersDialog, OkHandsBackEveryFieldAsTheControlsHoldIt)
{
    Kelmora_ParametersDlg dlg(CaptureParameters{});
    control<QLineEdit>(&dlg, id::paramCameraFile)->setText("/cams/other.zrml");
    control<QLineEdit>(&dlg, id::paramSaveDirectory)->setText("/data/elsewhere");
    control<QLineEdit>(&dlg, id::paramCameraMode)->setText("Seq5_Small");
    // The padding spaces are deliberate: " 3 " must be accepted and parsed as 3.
    control<QLineEdit>(&dlg, id::paramCudaDevice)->setText(" 3 ");
    control<QLineEdit>(&dlg, id::paramMaxQueuedSets)->setText("4");
    for (int box : {id::paramLoadSensorTransfer, id::paramUseFiles, id::paramUseShow, id::paramUseShm})
        control<QCheckBox>(&dlg, box)->setChecked(true);

    // exec blocks until the dialog closes, so the OK click has to be scripted beforehand. It runs
    // from inside the dialog's own event loop.
    onModal(dlg.windowTitle(), [](QWidget* w) { QTest::mouseClick(control<QPushButton>(w, id::ok), Qt::LeftButton); });
    ASSERT_EQ(dlg.exec(), QDialog::Accepted);

    CaptureParameters expected;
    expected.cameraFile = "/cams/other.zrml";
    expected.saveDirectory = "/data/elsewhere";
    expected.cameraMode = "Seq5_Small";
    expected.cudaDevice = 3;
    expected.maxQueuedSets = 4;
    expected.loadSensorTransfer = 1;
    expected.useFiles = 1;
    expected.useShow = 1;
    expected.useShm = 1;
    EXPECT_EQ(dlg.parameters(), expected);
}

// Each text must be refused: empty, letters, a fraction, trailing junk, and 99999999999, which
// exceeds the 32-bit int maximum of 2147483647.
TEST(ParametersDialog, OkIsRefusedWhileTheCudaDeviceIsNotAnInteger)
{
    for (const char* text : {"", "abc", "1.5", "2x", "99999999999"}) {
        // A fresh dialog is made for each text, so every case starts from sampleRecord with
        // cudaDevice 2.
        Kelmora_ParametersDlg dlg(sampleRecord());
        control<QLineEdit>(&dlg, id::paramCudaDevice)->setText(text);
        QString warning;
        bool stillOpenAfterRefusal = false;
        // The warning box opens its own modal loop inside the OK click. Its script must therefore
        // be registered before the click, not after it.
        onModal(dlg.windowTitle(), [&](QWidget* w) {
            onModal("Kelmora_Capture", [&](QWidget* box) {
                warning = static_cast<QMessageBox*>(box)->text();
                static_cast<QMessageBox*>(box)->accept();
            });
            // The click returns only after the warning box is accepted. Visibility at that point
            // shows that OK was refused rather than ending the dialog.
            QTest::mouseClick(control<QPushButton>(w, id::ok), Qt::LeftButton);
            stillOpenAfterRefusal = w->isVisible();
            control<QLineEdit>(w, id::paramCudaDevice)->setText("0");
            // A valid "0" followed by a second OK is what ends exec with Accepted. Without it the
            // test would hang in exec.
            QTest::mouseClick(control<QPushButton>(w, id::ok), Qt::LeftButton);
        });
        EXPECT_EQ(dlg.exec(), QDialog::Accepted) << text;
        EXPECT_EQ(warning, "Please enter an integer.") << text;
        EXPECT_TRUE(stillOpenAfterRefusal) << text;
        EXPECT_EQ(dlg.parameters().cudaDevice, 0) << text;
    }
}

// Builds a real directory with an "out" subfolder and a camera.zrml file. The choosers' accept
// step checks the choice, so the answers must be paths that exist.
class Choosers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Adding the process id keeps separate test processes from sharing one directory.
        dir = std::filesystem::temp_directory_path() / ("kelmora_choosers_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "out");
        // The camera file only needs to exist, so the chooser can accept it as an existing file.
        std::ofstream(dir / "camera.zrml") << "[Mode]\n";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Clicks `button` of a dialog on `record`, answers the chooser with `answer`
    // (or Cancel when empty) and returns what the dialog's field then shows.
    QString choose(int button, int field, const char* chooserTitle, const QString& answer, QFileDialog::FileMode mode)
    {
        // Each call builds a new dialog from `record`. A test may change `record` first, and a
        // Cancel call sees the record's value, not an earlier choice.
        Kelmora_ParametersDlg dlg(record);
        onModal(chooserTitle, [&](QWidget* w) {
            auto* chooser = static_cast<QFileDialog*>(w);
            EXPECT_EQ(chooser->fileMode(), mode);
            // These values are captured while the chooser is open so the test can check them after
            // choose returns.
            seenFilters = chooser->nameFilters();
            seenDirectory = chooser->directory().absolutePath();
            // An empty answer stands for Cancel.
            if (answer.isEmpty()) {
                chooser->reject();
            } else {
                chooser->selectFile(answer);
                static_cast<QDialog*>(chooser)->accept();  // QFileDialog checks the choice
            }
        });
        // The click opens the chooser modally and returns after the script answers it. Only then
        // is the field read.
        QTest::mouseClick(control<QPushButton>(&dlg, button), Qt::LeftButton);
        return control<QLineEdit>(&dlg, field)->text();
    }

    std::filesystem::path dir;
    // Defaults to sampleRecord; the folder test replaces saveDirectory with a real path before
    // calling choose.
    CaptureParameters record = sampleRecord();
    QStringList seenFilters;
    QString seenDirectory;
};

// The second call, a Cancel on a new dialog, must keep sampleRecord's camera file
// "/cams/a=b.zrml".
TEST_F(Choosers, CameraFileChooserTakesAnExistingZrmlFileAndCancelKeepsTheField)
{
    const QString file = QString::fromStdString((dir / "camera.zrml").string());
    EXPECT_EQ(choose(id::paramChooseCameraFile, id::paramCameraFile, "Select a camera configuration file", file,
                     QFileDialog::ExistingFile),
              file);
    EXPECT_EQ(seenFilters, QStringList{"Camera Configuration Files (*.zrml)"});
    EXPECT_EQ(choose(id::paramChooseCameraFile, id::paramCameraFile, "Select a camera configuration file", {},
                     QFileDialog::ExistingFile),
              "/cams/a=b.zrml");
}

// saveDirectory is set to the real "out" folder so the chooser can open there. The answer is its
// parent, dir, so a changed field proves the choice took effect.
TEST_F(Choosers, FolderChooserOpensAtTheSaveDirectoryAndCancelKeepsTheField)
{
    record.saveDirectory = (dir / "out").string();
    const QString current = QString::fromStdString(record.saveDirectory);
    const QString other = QString::fromStdString(dir.string());
    EXPECT_EQ(choose(id::paramChooseSaveDirectory, id::paramSaveDirectory, "Select directory for image output", other,
                     QFileDialog::Directory),
              other);
    // seenDirectory is the folder the chooser opened at, recorded by the first call.
    EXPECT_EQ(seenDirectory, current);
    EXPECT_EQ(choose(id::paramChooseSaveDirectory, id::paramSaveDirectory, "Select directory for image output", {},
                     QFileDialog::Directory),
              current);
}

} // namespace
