// transferFunction_Response.yml as "2. Sensor Transfer" loads it with "Try Load
// Previous Sensor Transfer" on: through the dialog's own loader, so that the harness
// follows whatever reader it uses.
#include "input_file.h"
#include "kelmora_capture_dlg.h"

namespace {

// The loader reports on the status line; nothing here needs to see it.
class SilentHost : public StationHost {
public:
    void setStatusText(std::string_view) override {}
    void setItemText(int, std::string_view) override {}
    void setProgressRange(int, int) override {}
    void setProgressPosition(int) override {}
    void setProgressState(int) override {}
    void stepProgress() override {}
    bool runParametersDialog(CaptureParameters&) override { return false; }
    void showModalPreview(std::string_view, const cv::Mat&, int, int) override {}
    void postPreview(std::string_view, const cv::Mat&) override {}
    void closePreviews() override {}
    void postCoverage(const ExposureCoverage&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const InputFile file("transferFunction_Response.yml");
    static SilentHost host;
    static Kelmora_CaptureDlg dialog(host, file.directory());
    dialog.transferFunctionDirectory = file.directory();
    file.write(data, size);
    dialog.responseCurve.release();
    dialog.loadResponseCurve();
    return 0;
}
