// Control ids of the station window and the parameters dialog. The front-end gives
// each widget its id, so handlers, worker threads and tests address fields by id.
#pragma once

namespace control_id {

// Main window: the five operations.
constexpr int initConfigure = 1000;
constexpr int sensorTransfer = 1001;
constexpr int startCapture = 1002;
constexpr int stopCapture = 1003;
constexpr int cleanupCapture = 1004;

// "Capture Setup Info" values.
constexpr int xSize = 1054;
constexpr int ySize = 1055;
constexpr int analogGain = 1056;
constexpr int digitalGain = 1057;
constexpr int exposureCount = 1064;
constexpr int shootTimes = 1065;
constexpr int resetTimes = 1066;
constexpr int cameraMode = 1067;
constexpr int saveDirectory = 1069;
constexpr int targetFrameRate = 1073;

// "Details" values.
constexpr int acqFrames = 1052;
constexpr int acqSets = 1051;
constexpr int acqGpuFrames = 1053;
constexpr int acqGpuSets = 1062;
constexpr int acqTimeBudget = 1063;
constexpr int acqTime = 1046;
constexpr int acqDiscarded = 1050;
constexpr int acqQueued = 1072;
constexpr int acqFps = 1068;
constexpr int procTime = 1075;
constexpr int procDiscarded = 1076;
constexpr int procDone = 1077;
constexpr int procFps = 1071;

// Status bar: pane ids, and the progress control inside pane 1.
constexpr int statusPane = 103;
constexpr int progressPane = 104;
constexpr int progressBar = 104;
constexpr int statusBar = 59393;

// Parameters dialog.
constexpr int paramCameraFile = 1042;
constexpr int paramChooseCameraFile = 1041;
constexpr int paramCameraMode = 1046;
constexpr int paramSaveDirectory = 1038;
constexpr int paramChooseSaveDirectory = 1040;
constexpr int paramLoadSensorTransfer = 1052;
constexpr int paramUseDvp = 1053;
constexpr int paramUsePipe = 1054;
constexpr int paramUseFiles = 1055;
constexpr int paramUseShow = 1057;
constexpr int paramCudaDevice = 1056;
constexpr int paramMaxQueuedSets = 1058;
constexpr int paramUseShm = 1059;
constexpr int ok = 1;
constexpr int cancel = 2;

} // namespace control_id
