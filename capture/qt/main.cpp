// Kelmora Capture: the HDR capture station's program.
#include "kelmora_capture_app.h"

namespace {
CKelmoraCaptureApp theApp;
}

int main(int argc, char** argv) { return theApp.InitInstance(argc, argv); }
