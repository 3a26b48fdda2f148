/*
 * Builds the parameters form from a private copy of the CaptureParameters record, tagging each
 * control with its control id. The two path fields are disabled, so only the camera-file and
 * directory choosers change them. OK goes through accept, which writes the controls back into the
 * copy only when both integer fields parse. Otherwise it warns, selects the bad field and keeps
 * the dialog open. The caller reads parameters() once exec returns Accepted.
 */
#include "kelmora_parameters_dlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "control_ids.h"
#include "control_names.h"
#include "named_pipe.h"
#include "shm_ring_layout.h"

namespace {

// A local id for the mode label, tagged in the same way as the named ids from control_ids.h.
constexpr int cameraModeLabelId = 1047;


// Converts with the string's explicit length, so no terminator is needed and bytes after an
// embedded NUL are kept.
QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The disabled field still reports its text, so exchangeFromControls reads the chosen path from it
// like any other field.
QLineEdit* pathField(QWidget* parent, int controlId, const std::string& value)
{
    auto* edit = tagControl(new QLineEdit(fromUtf8(value), parent), controlId);
    edit->setEnabled(false);  // filled only by its chooser
    edit->setMinimumWidth(420);
    return edit;
}

// Any nonzero value checks the box, e.g. 2 as well as 1.
QCheckBox* checkBox(QWidget* parent, int controlId, const QString& text, int value)
{
    auto* box = tagControl(new QCheckBox(text, parent), controlId);
    box->setChecked(value != 0);
    return box;
}

} // namespace

Kelmora_ParametersDlg::Kelmora_ParametersDlg(const CaptureParameters& parameters, QWidget* parent)
    : QDialog(parent), parameters_(parameters)
{
    setWindowTitle("Init/Configuration Parameters");

    auto* camera = new QGroupBox("Camera Configuration", this);
    // Every control starts from parameters_, the copy, so the caller's record is not touched by
    // the dialog at all.
    cameraFile_ = pathField(camera, control_id::paramCameraFile, parameters_.cameraFile);
    auto* chooseCamera = tagControl(new QPushButton("Choose", camera), control_id::paramChooseCameraFile);
    auto* modeLabel = tagControl(new QLabel("Camera Mode Name:", camera), cameraModeLabelId);
    cameraMode_ = tagControl(new QLineEdit(fromUtf8(parameters_.cameraMode), camera), control_id::paramCameraMode);
    auto* cameraLayout = new QGridLayout(camera);
    // Row 0 holds the path across columns 0 and 1 and Choose in column 2; row 1 holds the label,
    // then the mode field across columns 1 and 2.
    cameraLayout->addWidget(cameraFile_, 0, 0, 1, 2);
    cameraLayout->addWidget(chooseCamera, 0, 2);
    cameraLayout->addWidget(modeLabel, 1, 0);
    cameraLayout->addWidget(cameraMode_, 1, 1, 1, 2);

    auto* output = new QGroupBox("Output Directory", this);
    saveDirectory_ = pathField(output, control_id::paramSaveDirectory, parameters_.saveDirectory);
    auto* chooseDirectory = tagControl(new QPushButton("Choose", output), control_id::paramChooseSaveDirectory);
    auto* outputLayout = new QGridLayout(output);
    outputLayout->addWidget(saveDirectory_, 0, 0);
    outputLayout->addWidget(chooseDirectory, 0, 1);

    auto* settings = new QGroupBox("Settings", this);
    loadSensorTransfer_ = checkBox(settings, control_id::paramLoadSensorTransfer, "Try Load Previous Sensor Transfer",
                                   parameters_.loadSensorTransfer);
    useDVP_ = checkBox(settings, control_id::paramUseDvp, "Use DVP (Requires Quadro)", parameters_.useDVP);
    auto* queuedLabel = new QLabel("Queued Sets (2 keeps the latency lowest; more ride out longer stalls)", settings);
    queuedLabel->setWordWrap(true);
    // Shown as decimal text; exchangeFromControls parses it back and refuses anything that is not
    // an integer.
    maxQueuedSets_ = tagControl(new QLineEdit(QString::number(parameters_.maxQueuedSets), settings),
                                control_id::paramMaxQueuedSets);
    auto* settingsLayout = new QVBoxLayout(settings);
    settingsLayout->addWidget(loadSensorTransfer_);
    settingsLayout->addWidget(useDVP_);
    settingsLayout->addWidget(queuedLabel);
    settingsLayout->addWidget(maxQueuedSets_);
    settingsLayout->addStretch();

    auto* outputs = new QGroupBox("Output", this);
    // The pipe path and the shared-memory name come from named_pipe.h and shm_ring_layout.h, so
    // these labels follow those constants.
    const QString pipeText = QStringLiteral("Send Images to Named Pipe (%1)").arg(defaultPipePath);
    usePipe_ = checkBox(outputs, control_id::paramUsePipe, pipeText, parameters_.usePipe);
    useFiles_ = checkBox(outputs, control_id::paramUseFiles, "Dump Image Bin to Output Directory", parameters_.useFiles);
    useShow_ = checkBox(outputs, control_id::paramUseShow, "Show Captured Images", parameters_.useShow);
    const QString shmText = QStringLiteral("Share Images in Memory (%1)").arg(shm_ring::defaultName);
    useShm_ = checkBox(outputs, control_id::paramUseShm, shmText, parameters_.useShm);
    auto* outputsLayout = new QVBoxLayout(outputs);
    outputsLayout->addWidget(usePipe_);
    outputsLayout->addWidget(useFiles_);
    outputsLayout->addWidget(useShow_);
    outputsLayout->addWidget(useShm_);

    auto* cuda = new QGroupBox("CUDA Device", this);
    auto* cudaLabel = new QLabel("Enter the CUDA Device ID (0 is first device)", cuda);
    cudaLabel->setWordWrap(true);
    cudaDevice_ = tagControl(new QLineEdit(QString::number(parameters_.cudaDevice), cuda), control_id::paramCudaDevice);
    auto* cudaLayout = new QVBoxLayout(cuda);
    cudaLayout->addWidget(cudaLabel);
    cudaLayout->addWidget(cudaDevice_);
    cudaLayout->addStretch();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    tagControl(buttons->button(QDialogButtonBox::Ok), control_id::ok);
    tagControl(buttons->button(QDialogButtonBox::Cancel), control_id::cancel);

    auto* options = new QHBoxLayout;
    options->addWidget(settings);
    options->addWidget(outputs);
    options->addWidget(cuda);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(camera);
    layout->addWidget(output);
    layout->addLayout(options);
    layout->addWidget(buttons);
    // SetFixedSize holds the dialog at its layout's size hint, so the operator cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(chooseCamera, &QPushButton::clicked, this, &Kelmora_ParametersDlg::chooseCameraFile);
    connect(chooseDirectory, &QPushButton::clicked, this, &Kelmora_ParametersDlg::chooseSaveDirectory);
    // OK goes to the overridden accept, which validates first; Cancel goes straight to
    // QDialog::reject, and the edits are discarded.
    connect(buttons, &QDialogButtonBox::accepted, this, &Kelmora_ParametersDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Modal chooser for one existing .zrml file, opened on the current path if there is one; on Cancel
// or an empty selection the field keeps its text.
void Kelmora_ParametersDlg::chooseCameraFile()
{
    QFileDialog chooser(this, "Select a camera configuration file");
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    chooser.setFileMode(QFileDialog::ExistingFile);
    chooser.setNameFilter("Camera Configuration Files (*.zrml)");
    chooser.setDefaultSuffix("zrml");
    if (!cameraFile_->text().isEmpty())
        chooser.selectFile(cameraFile_->text());
    if (chooser.exec() == QDialog::Accepted && !chooser.selectedFiles().isEmpty())
        cameraFile_->setText(chooser.selectedFiles().constFirst());
}

void Kelmora_ParametersDlg::chooseSaveDirectory()
{
    // The field's current text is the starting directory.
    QFileDialog chooser(this, "Select directory for image output", saveDirectory_->text());
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly);
    if (chooser.exec() == QDialog::Accepted && !chooser.selectedFiles().isEmpty())
        saveDirectory_->setText(chooser.selectedFiles().constFirst());
}

// Closes with Accepted only when the controls were copied into the record; a refused field keeps
// the dialog open with that field selected.
void Kelmora_ParametersDlg::accept()
{
    if (exchangeFromControls())
        QDialog::accept();
}

// Both integers are parsed before any member of parameters_ is written, which is what keeps the
// record whole on refusal.
bool Kelmora_ParametersDlg::exchangeFromControls()
{
    int cudaDevice = 0, maxQueuedSets = 0;
    // The CUDA device is checked before the queued sets, so when both are bad the warning and
    // focus go to the CUDA field.
    for (auto [field, value] : {std::pair{cudaDevice_, &cudaDevice}, std::pair{maxQueuedSets_, &maxQueuedSets}}) {
        bool isInteger = false;
        *value = field->text().trimmed().toInt(&isInteger);
        if (!isInteger) {
            QMessageBox::warning(this, "Kelmora_Capture", "Please enter an integer.");
            field->setFocus();
            field->selectAll();
            return false;
        }
    }
    parameters_.cameraFile = cameraFile_->text().toStdString();
    parameters_.saveDirectory = saveDirectory_->text().toStdString();
    parameters_.cameraMode = cameraMode_->text().toStdString();
    parameters_.cudaDevice = cudaDevice;
    parameters_.maxQueuedSets = maxQueuedSets;
    parameters_.loadSensorTransfer = loadSensorTransfer_->isChecked();
    parameters_.useFiles = useFiles_->isChecked();
    parameters_.useDVP = useDVP_->isChecked();
    parameters_.usePipe = usePipe_->isChecked();
    parameters_.useShow = useShow_->isChecked();
    parameters_.useShm = useShm_->isChecked();
    return true;
}
