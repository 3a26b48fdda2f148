#include "kelmora_capture_app.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

#include <memory>

#include "app_icon.h"
#include "kelmora_capture_dlg.h"
#include "station_window.h"
#if KELMORA_GRABBER_SIM
#include "grabber_dialogs.h"
#endif

namespace {

// Ctrl-C and SIGTERM close the window as its close box does, so the capture is stopped
// and released before the program ends. The handler only writes a byte; the GUI
// thread reads it. No SA_RESTART: a blocking pipe connect gives up at once.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
}

} // namespace

int CKelmoraCaptureApp::InitInstance(int& argc, char** argv)
{
    // Sockets and common controls need no start-up here.
    QApplication application(argc, argv);
    QApplication::setApplicationName("Kelmora_Capture");
    QApplication::setApplicationVersion("1.0.0.1");
    QApplication::setOrganizationName("Local AppWizard-Generated Applications");
    QApplication::setWindowIcon(applicationIcon());

    StationWindow window;
#if KELMORA_GRABBER_SIM
    GrabberDialogs grabberDialogs(&window);
#endif
    auto dlg = std::make_unique<Kelmora_CaptureDlg>(window, programDirectory());
    window.connectHandlers(*dlg);
    dlg->OnInitDialog();

    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &window, [&window] { window.reject(); });
        struct sigaction action{};
        action.sa_handler = onSignal;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    }
    window.exec();

    // The teardown joins the worker threads, which may still post to the window and
    // raise the SDK's error display: both must outlive it.
    dlg.reset();
    return 0;
}
