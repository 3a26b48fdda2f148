// The application object: starts the toolkit, runs the station window modally with
// the dialog core behind it, and tears both down in order.
#pragma once

class CKelmoraCaptureApp {
public:
    // Runs the program; returns its exit code. Main thread, once.
    int InitInstance(int& argc, char** argv);
};
