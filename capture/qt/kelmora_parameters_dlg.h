// The parameters dialog of "1. Init / Configure": edits a copy of the station's
// configuration record. The camera file and the output directory are set only
// through their choosers; OK is refused while the CUDA device is not an integer.
#pragma once

#include <QDialog>

#include "capture_parameters.h"

class QCheckBox;
class QLineEdit;

class Kelmora_ParametersDlg : public QDialog {
    Q_OBJECT

public:
    explicit Kelmora_ParametersDlg(const CaptureParameters& parameters, QWidget* parent = nullptr);

    // The edited record; after OK it holds what the controls held.
    const CaptureParameters& parameters() const { return parameters_; }

    void accept() override;

private:
    void chooseCameraFile();
    void chooseSaveDirectory();
    bool exchangeFromControls();  // false (record untouched) when a field is refused

    CaptureParameters parameters_;
    QLineEdit* cameraFile_;
    QLineEdit* saveDirectory_;
    QLineEdit* cameraMode_;
    QLineEdit* cudaDevice_;
    QLineEdit* maxQueuedSets_;
    QCheckBox* loadSensorTransfer_;
    QCheckBox* useFiles_;
    QCheckBox* useDVP_;
    QCheckBox* usePipe_;
    QCheckBox* useShow_;
    QCheckBox* useShm_;
};
