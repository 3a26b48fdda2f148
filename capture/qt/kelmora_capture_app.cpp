#include "kelmora_capture_app.h"

#include <QApplication>

#include <memory>

#include "app_icon.h"
#include "grabber_dialogs.h"
#include "kelmora_capture_dlg.h"
#include "station_window.h"

int CKelmoraCaptureApp::InitInstance(int& argc, char** argv)
{
    // Sockets and common controls need no start-up here.
    QApplication application(argc, argv);
    QApplication::setApplicationName("Kelmora_Capture");
    QApplication::setApplicationVersion("1.0.0.1");
    QApplication::setOrganizationName("Local AppWizard-Generated Applications");
    QApplication::setWindowIcon(applicationIcon());

    StationWindow window;
    GrabberDialogs grabberDialogs(&window);
    auto dlg = std::make_unique<Kelmora_CaptureDlg>(window, programDirectory());
    window.connectHandlers(*dlg);
    dlg->OnInitDialog();
    window.exec();

    // The teardown joins the worker threads, which may still post to the window and
    // raise the SDK's error display: both must outlive it.
    dlg.reset();
    return 0;
}
