// The capture session's teardown and the operations that start and stop it.
#include "debug_sink.h"
#include "kelmora_capture_dlg.h"

void Kelmora_CaptureDlg::cleanupCapture()
{
    OutputDebugString("Joining AcqThread\n");
    OutputDebugString("Joining ProcThread\n");
}

void Kelmora_CaptureDlg::startCapture() { showError("Error: Continuous capture is not available in this build yet"); }

void Kelmora_CaptureDlg::stopCapture() { showError("Error: Continuous capture is not available in this build yet"); }
